"use strict";
// Starts the application for one end-to-end test: a root folder of its own
// (state, home, XDG folders and the runtime folder that holds the
// single-instance lock), and either a WebDriver session driving the program or
// the program as a plain child process, with its output collected.
//
// The tests run under tests/e2e/with_display.sh (Xvfb) inside
// tests/keyring/with_private_keyring.sh (a private session bus with an
// unlocked keyring); ctest passes the program and the X11 probe in
// VANTREL_E2E_APP and VANTREL_E2E_X11_PROBE, and the loopback gateway double
// (tests/support/gateway_double_main.cpp) in VANTREL_E2E_GATEWAY_DOUBLE.

const assert = require("node:assert/strict");
const { spawn, execFile } = require("node:child_process");
const { after, before } = require("node:test");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { WebDriverSession, freePort, waitFor } = require("./webdriver.js");

const APP = process.env.VANTREL_E2E_APP;
// The program itself, over the engine runtime.
const ENGINE = process.env.VANTREL_E2E_ENGINE;
const X11_PROBE = process.env.VANTREL_E2E_X11_PROBE;
const ROOT = path.resolve(__dirname, "..", "..");

// A folder tree of its own for one launch, and the environment that points
// every state and XDG folder into it. The caller removes it once every
// process it started has ended (`removeRoot`).
function isolatedRoot() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vantrel-e2e-"));
  const folder = (name, mode = 0o755) => {
    const full = path.join(root, name);
    fs.mkdirSync(full, { recursive: true, mode });
    return full;
  };
  const state = folder("state");
  const env = {
    ...process.env,
    HOME: folder("home"),
    XDG_DATA_HOME: folder("data"),
    XDG_CONFIG_HOME: folder("config"),
    XDG_CACHE_HOME: folder("cache"),
    XDG_RUNTIME_DIR: folder("runtime", 0o700),
    VANTREL_ENGINE_STATE_DIR: state,
    VANTREL_ENGINE_HOME: path.join(state, "World"),
    VANTREL_ENGINE_AUTOMATION: "1",
  };
  return { root, env };
}

// The webview's helper processes outlive the program by a moment and may
// still be writing their shader cache; removal starts over until it succeeds
// (a removal that retries alone would keep failing on files added meanwhile).
async function removeRoot(root) {
  await waitFor(`${root} to be removed`, () => {
    fs.rmSync(root, { recursive: true, force: true });
    return true;
  });
}

// Everything a process wrote, line by line, with a wait for a line to appear.
class Output {
  constructor() {
    this.text = "";
  }

  append(chunk) {
    this.text += chunk;
  }

  lines() {
    return this.text.split("\n");
  }

  // Lines the stub wrote about calls: "stub: NAME".
  stubLines() {
    return this.lines()
      .filter((line) => line.startsWith("stub: "))
      .map((line) => line.slice("stub: ".length));
  }

  waitForLine(what, predicate, options) {
    return waitFor(what, () => {
      const line = this.lines().find(predicate);
      return line === undefined ? undefined : line;
    }, options);
  }
}

// True until the process has ended (a process that has ended but was not yet
// reaped by its parent counts as ended).
function processAlive(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return status.slice(status.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// The process ids of the children of `parentPid` whose program (the path
// its /proc entry links to) passes `isProgram`.
function childProcesses(parentPid, isProgram) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = status.slice(status.lastIndexOf(")") + 2).split(" ")[1];
      if (parent === String(parentPid) && isProgram(fs.readlinkSync(`/proc/${entry}/exe`))) found.push(Number(entry));
    } catch {
      // The process ended while it was looked at.
    }
  }
  return found;
}

// The program a WebDriver driver started: the driver's child running `binary`.
function drivenProcess(session, binary) {
  const target = fs.realpathSync(binary);
  return childProcesses(session.driver.pid, (program) => program === target)[0];
}

// The webview's web processes of the program `pid` that still run: its
// children running WebKitWebProcess.
function webProcessesOf(pid) {
  return childProcesses(pid, (program) => path.basename(program) === "WebKitWebProcess").filter(processAlive);
}

// Ends the web processes of the program `pid` as a fault or the system's
// out-of-memory killer would (SIGKILL), once there is one; resolves with
// their ids once they have ended.
async function endWebProcesses(pid) {
  const ended = await waitFor("a web process of the program", () => {
    const found = webProcessesOf(pid);
    return found.length > 0 ? found : undefined;
  });
  for (const webProcess of ended) process.kill(webProcess, "SIGKILL");
  await waitFor("the web processes to end", () => (ended.some(processAlive) ? undefined : true));
  return ended;
}

// The program (`binary`, by default the stub) under a WebDriver session with
// `env`, its output collected in `output`. Returns the session and the
// program's process id; `end()` ends the session and the program (if it still
// runs) and waits until the program has ended.
async function launchDriven({ binary = APP, env, output = new Output() }) {
  const session = await WebDriverSession.start({ binary, env, onOutput: (chunk) => output.append(chunk) });
  const pid = await waitFor("the program to start", () => drivenProcess(session, binary));
  const end = async () => {
    await session.end();
    if (processAlive(pid)) process.kill(pid, "SIGKILL");
    await waitFor("the program to end", () => (processAlive(pid) ? undefined : true));
  };
  return { session, pid, output, end };
}

// Whether something takes a TCP connection at `address` ("HOST:PORT") now.
function accepts(address) {
  const [host, port] = address.split(":");
  return new Promise((resolve) => {
    const socket = net.connect({ host, port: Number(port) });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The program (`binary`, by default the stub) started by the test itself with
// `env`, its output collected in `output`, and a WebDriver session attached to
// it through the remote inspector its webview opens on a loopback port.
// WebKitWebDriver ends a session whose page's web process died, while the
// program goes on: `attach()` ends the session and opens a new one on the
// same program (and gives it). `exited` is a promise of the exit status;
// `end()` ends the session and the program (if it still runs) and waits
// until the program has ended.
async function launchAttached({ binary = APP, env, output = new Output() }) {
  const targetAddress = `127.0.0.1:${await freePort()}`;
  const child = spawn(binary, ["--automation"], {
    env: { ...env, WEBKIT_INSPECTOR_SERVER: targetAddress },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (chunk) => output.append(chunk));
  child.stderr.on("data", (chunk) => output.append(chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const launch = { pid: child.pid, output, exited, session: undefined };
  launch.attach = async () => {
    if (launch.session) await launch.session.end();
    launch.session = undefined;
    // The inspector listens only once the program has opened its window, and
    // a driver asked for a session before then may never answer (seen under
    // load): the session is asked for once the inspector takes connections.
    await waitFor("the program's remote inspector to listen", async () => {
      if (!processAlive(child.pid)) throw new Error("the program has ended");
      return (await accepts(targetAddress)) ? true : undefined;
    }, { timeoutMs: 60000 });
    launch.session = await waitFor("a WebDriver session on the program", () =>
      WebDriverSession.start({ env, onOutput: (chunk) => output.append(chunk), targetAddress }));
    return launch.session;
  };
  launch.end = async () => {
    if (launch.session) await launch.session.end();
    if (processAlive(child.pid)) child.kill("SIGKILL");
    await exited;
  };
  try {
    await launch.attach();
  } catch (error) {
    await launch.end();
    throw error;
  }
  return launch;
}

// The program under a WebDriver session in a root of its own, its shell page
// loaded and booted. `extraEnv` is added to the isolated environment;
// `binary` is the program (the stub by default). After the test (`t`, or
// anything with an `after` hook) the session ends, the program is killed if
// it still runs, and its root is removed.
async function startDriven(t, { extraEnv = {}, waitForBoot = true, binary = APP } = {}) {
  const { root, env } = isolatedRoot();
  let launch;
  t.after(async () => {
    if (launch) await launch.end();
    await removeRoot(root);
  });
  launch = await launchDriven({ binary, env: { ...env, ...extraEnv } });
  if (waitForBoot) await waitForShellBooted(launch.session);
  return { ...launch, root, env: { ...env, ...extraEnv } };
}

// One program under WebDriver for every test of a file, started before the
// first and ended after the last: a launch costs seconds, and the driver
// passes its own environment (and so one state root) to the program it
// starts. Returns a function that gives the launch to a test.
function drivenForFile(options) {
  let launch;
  // The file's own hooks: one registered while a hook runs would run at once.
  const cleanups = [];
  before(async () => {
    launch = await startDriven({ after: (cleanup) => cleanups.push(cleanup) }, options);
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  return () => launch;
}

// The shell page has started: its busy lock is released and the active world
// frame shows a page of the kind given ("title" for the stub's first
// snapshot and a fresh world folder, "world" for a world resumed).
function waitForShellBooted(session, page = "title") {
  return waitFor("the shell page to boot", async () => {
    const booted = await session.execute(`
      const shell = document.getElementById("app-shell");
      const frame = document.querySelector(".engine-frame.is-active");
      return Boolean(shell && shell.getAttribute("aria-busy") === "false" && frame &&
                     frame.srcdoc.includes('data-vantrel-page="' + arguments[0] + '"'));`, page);
    return booted ? true : undefined;
  });
}

// A root of its own for one test, in which the test starts the program as
// plain child processes (no WebDriver). After the test every process still
// running is killed and, once all have ended, the root is removed.
function testRoot(t) {
  const { root, env } = isolatedRoot();
  const launches = [];
  t.after(async () => {
    for (const launch of launches)
      if (launch.child.exitCode === null && launch.child.signalCode === null) launch.child.kill("SIGKILL");
    await Promise.all(launches.map((launch) => launch.exited));
    await removeRoot(root);
  });
  // The program (the stub unless `binary` says otherwise) with `env`, its
  // output and a promise of its exit status.
  const start = (launchEnv, args = [], binary = APP) => {
    const output = new Output();
    const child = spawn(binary, args, { env: launchEnv, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (chunk) => output.append(chunk));
    child.stderr.on("data", (chunk) => output.append(chunk));
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    const launch = { child, output, exited };
    launches.push(launch);
    return launch;
  };
  return { root, env, start };
}

// Resolves with the exit status, or fails when the process outlives `timeoutMs`.
async function exitStatus(launch, what, timeoutMs = 30000) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not exit within ${timeoutMs} ms`)), timeoutMs);
  });
  try {
    return await Promise.race([launch.exited, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs the X11 probe: "state TITLE", "close TITLE", "press-return TITLE" or
// "press-alt TITLE KEY".
function x11Probe(...args) {
  return new Promise((resolve, reject) => {
    execFile(X11_PROBE, args, { timeout: 10000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`x11 probe ${args.join(" ")}: ${stderr || error.message}`));
      else resolve(stdout.trim());
    });
  });
}

function waitForWindowState(title, expected) {
  return waitFor(`window "${title}" to be ${expected}`, async () => {
    const state = await x11Probe("state", title);
    return state === expected ? state : undefined;
  });
}

// Keeps window `title` at `width` by `height` pixels, below its minimum size
// if asked, as a window manager that ignores size hints does, until the
// returned `release()`.
async function holdWindowSize(title, width, height) {
  const child = spawn(X11_PROBE, ["hold-size", title, String(width), String(height)],
    { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("holding\n")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`x11 probe hold-size ${title} ended with ${code}`)));
  });
  return {
    release: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

// Checks that `check` keeps passing for `ms` milliseconds: how a test shows
// that something refused does not happen after all.
async function holdsFor(ms, check) {
  const deadline = Date.now() + ms;
  do {
    await check();
    await new Promise((resolve) => setTimeout(resolve, 100));
  } while (Date.now() < deadline);
}

// Keeps a screenshot of the window as test output, in the test's own folder
// of the build (VANTREL_E2E_OUTPUT), named `name`.png.
async function keepScreenshot(session, name) {
  const folder = process.env.VANTREL_E2E_OUTPUT;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  // Once the connection wall has finished fading in or out.
  await waitFor("the wall to settle", async () => (await session.execute(
    'return document.getElementById("connection-wall").getAnimations({ subtree: true }).length === 0;')) || undefined);
  // The driver takes a screenshot after the webview's next drawing. Where
  // WebKit paints only what changed (no GPU to composite on), a page at rest
  // draws nothing, so a pixel under the wall changes shade while it waits.
  await session.execute(`
    const tick = document.createElement("div");
    tick.id = "e2e-screenshot-tick";
    Object.assign(tick.style, { position: "fixed", left: "0", bottom: "0", width: "1px", height: "1px", zIndex: "-1" });
    let shade = 0;
    tick.dataset.timer = setInterval(() => { shade ^= 1; tick.style.backgroundColor = shade ? "#fefefe" : "#fdfdfd"; }, 40);
    document.body.append(tick);`);
  try {
    fs.writeFileSync(path.join(folder, `${name}.png`), await session.screenshot());
  } finally {
    await session.execute(`
      const tick = document.getElementById("e2e-screenshot-tick");
      clearInterval(Number(tick.dataset.timer));
      tick.remove();`);
  }
}

// Every file under `folder`, as paths relative to it.
function listFiles(folder) {
  const found = [];
  const walk = (current) => {
    for (const entry of fs.readdirSync(current, { withFileTypes: true })) {
      const full = path.join(current, entry.name);
      found.push(path.relative(folder, full));
      if (entry.isDirectory()) walk(full);
    }
  };
  walk(folder);
  return found;
}

// Every entry under `folder` with a file's bytes (base64; null for a folder),
// to compare a folder before and after.
function folderSnapshot(folder) {
  return Object.fromEntries(listFiles(folder).map((entry) => {
    const full = path.join(folder, entry);
    return [entry, fs.statSync(full).isDirectory() ? null : fs.readFileSync(full).toString("base64")];
  }));
}

module.exports = {
  APP,
  ENGINE,
  Output,
  ROOT,
  assert,
  drivenForFile,
  endWebProcesses,
  exitStatus,
  folderSnapshot,
  holdWindowSize,
  holdsFor,
  isolatedRoot,
  keepScreenshot,
  launchAttached,
  launchDriven,
  listFiles,
  processAlive,
  removeRoot,
  startDriven,
  testRoot,
  waitFor,
  waitForShellBooted,
  waitForWindowState,
  webProcessesOf,
  x11Probe,
};
