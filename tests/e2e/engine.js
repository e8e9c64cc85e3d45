"use strict";
// The program over the engine runtime, for the tests that need the engine:
// launched under WebDriver against the loopback gateway double, with what a
// test checks after each step (the screen, the state folder, the log).

const fs = require("node:fs");
const path = require("node:path");
const {
  ENGINE, Output, assert, isolatedRoot, launchAttached, launchDriven, processAlive, removeRoot, waitFor,
  waitForShellBooted, x11Probe,
} = require("./harness.js");
const { GatewayDouble, READY } = require("./gateway.js");

// The turn's time limit in these tests: long enough for any scripted answer
// on a loaded machine, short enough to watch a turn run out of time.
const TURN_LIMIT_MS = 4000;

// The state folder's files, read afresh on every call.
class StateFolder {
  constructor(env) {
    this.folder = path.join(env.VANTREL_ENGINE_STATE_DIR, "state-v2");
    this.logRead = 0;
  }

  file(name) {
    return fs.readFileSync(path.join(this.folder, name), "utf8");
  }

  worldPage() {
    return this.file(path.join("World", "index.html"));
  }

  contractPage() {
    return this.file(path.join("World", "VantrelEngine", "index.html"));
  }

  settings() {
    return JSON.parse(this.file("settings.json"));
  }

  // The diagnostics log as it stands ("" before its first line).
  logText() {
    return fs.existsSync(path.join(this.folder, "vantrel-diagnostics.log")) ? this.file("vantrel-diagnostics.log") : "";
  }

  // Every line of the diagnostics log, parsed.
  logEvents() {
    return this.logText().split("\n").filter((line) => line !== "").map((line) => JSON.parse(line));
  }

  // The log's events since the last call.
  newLogEvents() {
    const events = this.logEvents();
    const fresh = events.slice(this.logRead);
    this.logRead = events.length;
    return fresh;
  }

  // Every byte under the state folder as text, to look for what must never be stored.
  allText() {
    const texts = [];
    const walk = (folder) => {
      for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory()) walk(full);
        else texts.push(fs.readFileSync(full, "latin1"));
      }
    };
    walk(this.folder);
    return texts.join("\n");
  }
}

// A root, a gateway double and the program for every test of one file; the
// program can be closed as a user closes it (`close`) and launched again over
// the same root (`relaunch`). With `attached` the test starts the program
// itself and attaches its WebDriver session (`launchAttached`), so that
// `reattach` can open a new session on the running program once a web
// process has died, and the launch has the program's exit status (`exited`).
// Returns a function that gives the current launch.
function engineForFile({ before, after }, { extraEnv = {}, attached = false } = {}) {
  const current = {};
  const cleanups = [];
  before(async () => {
    const { root, env } = isolatedRoot();
    cleanups.push(() => removeRoot(root));
    // Every launch's output, then the diagnostics log, while the root still exists.
    const launches = [];
    if (process.env.VANTREL_E2E_KEEP_OUTPUT)
      cleanups.push(() => fs.writeFileSync(process.env.VANTREL_E2E_KEEP_OUTPUT, [
        ...launches.map((output, index) => `--- launch ${index + 1}\n${output.text}`),
        `--- diagnostics log\n${current.state ? current.state.logText() : ""}`,
      ].join("\n")));
    const gateway = await GatewayDouble.start({ after: (cleanup) => cleanups.push(cleanup) });
    current.root = root;
    current.env = {
      ...env,
      VANTREL_ENGINE_TEST_GATEWAY_ORIGIN: gateway.origin,
      VANTREL_ENGINE_TEST_TURN_LIMIT_MS: String(TURN_LIMIT_MS),
      ...extraEnv,
    };
    current.gateway = gateway;
    current.state = new StateFolder(current.env);
    current.close = async () => {
      await x11Probe("close", "Vantrel Engine");
      await waitFor("the program to end", () => (processAlive(current.launch.pid) ? undefined : true));
    };
    current.relaunch = async (page = "title") => {
      // Kept before the launch, so a launch that fails to start keeps its output too.
      const output = new Output();
      launches.push(output);
      const launch = await (attached ? launchAttached : launchDriven)({ binary: ENGINE, env: current.env, output });
      cleanups.push(() => launch.end());
      current.launch = launch;
      current.session = current.launch.session;
      await waitForShellBooted(current.session, page);
    };
    current.reattach = async (page) => {
      current.session = await current.launch.attach();
      await waitForShellBooted(current.session, page);
      return current.session;
    };
    await current.relaunch();
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  return () => current;
}

// What the user sees: the wall, the toast, the busy lock, the frame on display
// and the controls around it.
function screen(session) {
  return session.execute(`
    const byId = (id) => document.getElementById(id);
    const shown = (id) => !byId(id).hidden && byId(id).getClientRects().length > 0;
    const frame = document.querySelector(".engine-frame.is-active");
    const page = /data-vantrel-page="([a-z]+)"/.exec(frame.srcdoc);
    return {
      wall: byId("connection-wall").classList.contains("is-hidden") ? null : {
        title: byId("connection-title").textContent,
        message: byId("connection-message").textContent,
        error: byId("connection-error").hidden ? "" : byId("connection-error").textContent,
        keyRow: shown("connection-key-row"),
        form: shown("connection-form"),
        connect: shown("connect-button") ? byId("connect-button").textContent : null,
        actions: ["retry-button", "gateway-account-button", "replace-key-button", "forget-key-button"]
          .filter((id) => shown(id)),
      },
      toast: byId("toast").hidden ? null : byId("toast").textContent,
      busy: byId("app-shell").getAttribute("aria-busy") === "true",
      page: page ? page[1] : null,
      narrative: byId("simulation-narrative").textContent,
      simulation: shown("simulation-ui"),
      modelControl: shown("model-control"),
      model: byId("engine-model").value,
      keyInput: byId("gateway-key").value,
      input: byId("simulation-input").value,
    };`);
}

// The active frame's document as the shell gave it to the frame.
function activeFrameDocument(session) {
  return session.execute('return document.querySelector(".engine-frame.is-active").srcdoc;');
}

// Waits until the shell is idle again and the screen satisfies `check`
// (which returns true), and gives that screen.
function waitForScreen(session, what, check, options) {
  return waitFor(what, async () => {
    const seen = await screen(session);
    return !seen.busy && check(seen) ? seen : undefined;
  }, options);
}

// Connects with a key the gateway double accepts and gives the screen once
// the wall is gone.
async function connectWithKey(session, gateway, key) {
  await gateway.answer(READY);
  await session.type("#gateway-key", key);
  await session.click("#connect-button");
  return waitForScreen(session, "the connection", (seen) => seen.wall === null);
}

// Polls a script until it gives something other than null, and gives that.
function waitForScript(session, what, script, ...args) {
  return waitFor(what, async () => {
    const value = await session.execute(script, ...args);
    return value === null ? undefined : value;
  });
}

// Runs `step` inside the active frame.
async function inActiveFrame(session, step) {
  const frame = await session.findElement(".engine-frame.is-active");
  await session.switchToFrame(frame);
  try {
    return await step();
  } finally {
    await session.switchToParentFrame();
  }
}

// Types a world description into the title page, over whatever the field
// still holds, and presses Ignite.
async function ignite(session, world) {
  await inActiveFrame(session, async () => {
    await session.click("#world");
    await session.sendKeys("\uE009a", { chord: true });  // Ctrl+A
    await session.sendKeys(world);
    await session.click("#ignite-submit");
  });
}

// The named events of a log excerpt, in order, with their members but "at".
function eventsNamed(events, ...names) {
  return events
    .filter((event) => names.includes(event.event))
    .map(({ at, ...rest }) => rest);
}

module.exports = {
  StateFolder,
  TURN_LIMIT_MS,
  activeFrameDocument,
  assert,
  connectWithKey,
  engineForFile,
  eventsNamed,
  ignite,
  inActiveFrame,
  screen,
  waitForScreen,
  waitForScript,
};
