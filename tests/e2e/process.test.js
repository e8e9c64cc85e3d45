"use strict";
// The program as a process: the start-up failure dialog, later launches,
// closing the window and its web process ending in a loop, watched from
// outside with their exit statuses. The
// failure dialog comes from the program's own start-up; the other tests run
// the stub, which says on standard output which commands it ran.

const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const {
  ENGINE, assert, endWebProcesses, exitStatus, folderSnapshot, listFiles, testRoot, waitFor, waitForWindowState,
  x11Probe,
} = require("./harness.js");

const MAIN_WINDOW = "Vantrel Engine";
const FAILURE_DIALOG = "Vantrel Engine could not start";
const WEB_PROCESS_DIALOG = "Vantrel Engine's window stopped working";
// A compatibility record written by a newer build (reader build 75; this is 74).
const NEWER_RECORD =
  '{\n  "state_format": "vantrel-engine-state",\n  "state_schema": 1,\n' +
  '  "world_format": "vantrel-engine-world-html",\n  "world_schema": 2,\n  "settings_schema": 2,\n' +
  '  "minimum_reader_build": 75\n}\n';
const FAILURE_SENTENCE =
  "Vantrel Engine could not open its world folder. Check that its Application Support folder is available and " +
  "writable, then reopen Vantrel Engine.";
const FAILURE_TEXT =
  `${FAILURE_SENTENCE}\n\n` +
  "Vantrel Engine opened local state read-only and stopped because the local state requires reader build 75 " +
  "but this executable is build 74. No local data was changed. Install the same or a newer Vantrel Engine build.";

// This build's reader number, which bootstrap stamps into the record.
const THIS_BUILD = 74;

// The compatibility record at `file`, or undefined while it is missing or
// being replaced.
function readRecord(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
}

// The program with `env`, its failure dialog reported to a file in `root`;
// resolves once the dialog is on screen, with what the dialog showed.
async function startToFailureDialog({ root, start }, env) {
  const report = path.join(root, "dialog.json");
  const launch = start({ ...env, VANTREL_ENGINE_DIALOG_REPORT: report }, [], ENGINE);
  const shown = await waitFor("the start-up failure dialog", () =>
    fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, "utf8")) : undefined);
  return { launch, shown };
}

// The program over state a newer build has stamped, up to its failure dialog.
function startOverNewerState(root) {
  const stateFolder = path.join(root.env.VANTREL_ENGINE_STATE_DIR, "state-v2");
  fs.mkdirSync(stateFolder, { recursive: true });
  fs.writeFileSync(path.join(stateFolder, "state-metadata.json"), NEWER_RECORD);
  return startToFailureDialog(root, root.env);
}

// The state folder still holds the newer build's record and nothing else; the
// state root beside it holds only the empty lock file start-up takes first.
function assertStateUnchanged(env) {
  const state = env.VANTREL_ENGINE_STATE_DIR;
  const expected = ["state-v2", path.join("state-v2", "state-metadata.json"), "state-v2.lock"];
  assert.deepEqual(listFiles(state).sort(), expected.sort());
  assert.equal(fs.readFileSync(path.join(state, "state-v2", "state-metadata.json"), "utf8"), NEWER_RECORD);
  assert.equal(fs.readFileSync(path.join(state, "state-v2.lock"), "utf8"), "");
}

test("state of a newer build stops start-up: the window hides, the failure dialog shows the gate's refusal, OK ends with status 1", async (t) => {
  const root = testRoot(t);
  const { launch, shown } = await startOverNewerState(root);
  assert.deepEqual(shown, {
    title: FAILURE_DIALOG,
    kind: "error",
    text: FAILURE_TEXT,
    buttons: ["OK"],
    modal: true,
    mapped: true,
  });
  assert.equal(await x11Probe("state", MAIN_WINDOW), "unmapped");
  assert.equal(await x11Probe("state", FAILURE_DIALOG), "viewable");
  // The dialog is the program's too: its class and icon are window main's.
  assert.equal(await x11Probe("class", FAILURE_DIALOG), "ai.rizovozorez.vantrel-engine\nai.rizovozorez.vantrel-engine");
  assert.match(await x11Probe("icons", FAILURE_DIALOG), /^16x16\n/);
  await x11Probe("press-return", FAILURE_DIALOG);
  assert.deepEqual(await exitStatus(launch, "the failed program"), { code: 1, signal: null });
  assertStateUnchanged(root.env);
});

test("a later launch ends with status 0 and brings back the hidden window while the dialog stays", async (t) => {
  const root = testRoot(t);
  const { launch } = await startOverNewerState(root);
  assert.equal(await x11Probe("state", MAIN_WINDOW), "unmapped");

  const later = root.start(root.env, ["--some-argument", "a file.txt"], ENGINE);
  assert.deepEqual(await exitStatus(later, "the later launch"), { code: 0, signal: null });
  await waitForWindowState(MAIN_WINDOW, "viewable");
  assert.equal(await x11Probe("state", FAILURE_DIALOG), "viewable");

  await x11Probe("press-return", FAILURE_DIALOG);
  assert.deepEqual(await exitStatus(launch, "the failed program"), { code: 1, signal: null });
  assertStateUnchanged(root.env);
});

test("a second copy with another runtime folder over the same data folder shows the failure dialog, ends with status 1 and writes nothing", async (t) => {
  const root = testRoot(t);
  // No overrides: the state root is the one below XDG_DATA_HOME, as on a user's machine.
  const { VANTREL_ENGINE_STATE_DIR, VANTREL_ENGINE_HOME, ...env } = root.env;
  const stateRoot = path.join(env.XDG_DATA_HOME, "Vantrel Labs", "Vantrel Engine");
  const first = root.start(env, [], ENGINE);
  // What a shipped build shows: its window, and the compatibility record
  // stamped with this build's number, which is bootstrap's last write.
  await waitForWindowState(MAIN_WINDOW, "viewable");
  const record = path.join(stateRoot, "state-v2", "state-metadata.json");
  await waitFor("the first copy's bootstrap to stamp its record", () =>
    readRecord(record)?.minimum_reader_build === THIS_BUILD ? true : undefined);
  const before = folderSnapshot(stateRoot);
  assert.ok(Object.keys(before).includes(path.join("state-v2", "settings.json")), "the first copy has written its state");

  const otherRuntime = path.join(root.root, "other-runtime");
  fs.mkdirSync(otherRuntime, { mode: 0o700 });
  const { launch: second, shown } = await startToFailureDialog(root, { ...env, XDG_RUNTIME_DIR: otherRuntime });
  assert.deepEqual(shown, {
    title: FAILURE_DIALOG,
    kind: "error",
    text: `${FAILURE_SENTENCE}\n\nVantrel Engine is already running with this state folder and could not be reached`,
    buttons: ["OK"],
    modal: true,
    mapped: true,
  });
  await x11Probe("press-return", FAILURE_DIALOG);
  assert.deepEqual(await exitStatus(second, "the second copy"), { code: 1, signal: null });
  assert.deepEqual(folderSnapshot(stateRoot), before);
  assert.equal(first.child.exitCode, null, "the first copy runs on");
});

test("closing window main ends the process with status 0 after stopping the working turn", async (t) => {
  const { env, start } = testRoot(t);
  const launch = start(env);
  await launch.output.waitForLine("the shell page to boot", (line) => line === "stub: bootstrap answered");
  assert.equal(await x11Probe("state", MAIN_WINDOW), "viewable");

  // A later launch while it runs: handed over, nothing else starts.
  const later = start(env);
  assert.deepEqual(await exitStatus(later, "the later launch"), { code: 0, signal: null });
  assert.deepEqual(later.output.stubLines(), []);

  await x11Probe("close", MAIN_WINDOW);
  assert.deepEqual(await exitStatus(launch, "the closed program"), { code: 0, signal: null });
  assert.equal(launch.output.stubLines().at(-1), "cancel_turn");
});

test("closing window main while a command is still working ends the process at once with status 0", async (t) => {
  const { env, start } = testRoot(t);
  // bootstrap takes a minute, far longer than the test may wait.
  const launch = start({ ...env, VANTREL_ENGINE_TEST_BOOTSTRAP_MS: "60000" });
  await launch.output.waitForLine("bootstrap to start", (line) => line === "stub: bootstrap");
  await waitForWindowState(MAIN_WINDOW, "viewable");
  await x11Probe("close", MAIN_WINDOW);
  assert.deepEqual(await exitStatus(launch, "the closed program"), { code: 0, signal: null });
  assert.deepEqual(launch.output.stubLines().slice(1), ["bootstrap", "cancel_turn"]);
});

test("a program that cannot open its window says why on standard error and ends with status 1", async (t) => {
  const { env, start } = testRoot(t);
  const { DISPLAY, WAYLAND_DISPLAY, ...withoutDisplay } = env;
  const launch = start(withoutDisplay);
  assert.deepEqual(await exitStatus(launch, "the program without a display"), { code: 1, signal: null });
  assert.equal(
    launch.output.text,
    "Vantrel Engine exited before its runtime was ready: Vantrel Engine could not open a connection to the display\n");
});

test("the web process ending twice in a row brings the dialog; a Start Again whose reset fails shows it again with the reason", async (t) => {
  const { root, env, start } = testRoot(t);
  const report = path.join(root, "dialog.json");
  const launch = start({ ...env, VANTREL_ENGINE_DIALOG_REPORT: report });
  const bootstraps = () => launch.output.stubLines().filter((line) => line === "bootstrap answered").length;
  await waitFor("the shell page to boot", () => (bootstraps() === 1 ? true : undefined));
  await endWebProcesses(launch.child.pid);
  await waitFor("the shell page to boot again", () => (bootstraps() === 2 ? true : undefined));
  await endWebProcesses(launch.child.pid);
  const dialog = async () => {
    const shown = await waitFor("the dialog", () =>
      fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, "utf8")) : undefined);
    fs.rmSync(report);
    return [shown.title, shown.text, shown.buttons];
  };
  const [title, text, buttons] = await dialog();
  assert.equal(title, WEB_PROCESS_DIALOG);
  assert.deepEqual(buttons, ["Start Again", "Quit"]);

  await x11Probe("press-alt", WEB_PROCESS_DIALOG, "s");
  assert.deepEqual(await dialog(), [WEB_PROCESS_DIALOG,
    `${text}\n\nVantrel Engine could not start again on the title page: The stub cannot reset the engine.`, buttons]);
  assert.equal(bootstraps(), 2);
  await x11Probe("press-return", WEB_PROCESS_DIALOG);
  assert.deepEqual(await exitStatus(launch, "the program"), { code: 0, signal: null });
  assert.deepEqual(launch.output.stubLines().slice(1).filter((line) => !line.startsWith("bootstrap")),
    ["reset_engine", "cancel_turn"]);
});
