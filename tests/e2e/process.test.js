"use strict";
// The program as a process: the start-up failure dialog, later launches and
// closing the window, watched from outside with their exit statuses.

const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { assert, exitStatus, testRoot, waitFor, waitForWindowState, x11Probe } = require("./harness.js");

const MAIN_WINDOW = "Vantrel Engine";
const FAILURE_DIALOG = "Vantrel Engine could not start";
const FAILURE_TEXT =
  "Vantrel Engine could not open its world folder. Check that its Application Support folder is available and " +
  "writable, then reopen Vantrel Engine.\n\nThe end-to-end stub was told to fail its start-up.";

// The program with a failing start-up; resolves once its dialog is on screen,
// with what the dialog showed.
async function startFailing({ root, env, start }) {
  const report = path.join(root, "dialog.json");
  const launch = start({ ...env, VANTREL_ENGINE_TEST_STARTUP: "fail", VANTREL_ENGINE_DIALOG_REPORT: report });
  const shown = await waitFor("the start-up failure dialog", () =>
    fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, "utf8")) : undefined);
  return { launch, shown };
}

test("a failed start-up hides the window, shows the failure dialog, and OK ends the process with status 1", async (t) => {
  const { launch, shown } = await startFailing(testRoot(t));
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
  await x11Probe("press-return", FAILURE_DIALOG);
  assert.deepEqual(await exitStatus(launch, "the failed program"), { code: 1, signal: null });
  // The shell page was never loaded, so it sent no command.
  assert.deepEqual(launch.output.stubLines().filter((line) => !line.startsWith("started ")), []);
});

test("a later launch ends with status 0 and brings back the hidden window while the dialog stays", async (t) => {
  const root = testRoot(t);
  const { launch } = await startFailing(root);
  assert.equal(await x11Probe("state", MAIN_WINDOW), "unmapped");

  const later = root.start(root.env, ["--some-argument", "a file.txt"]);
  assert.deepEqual(await exitStatus(later, "the later launch"), { code: 0, signal: null });
  // The later launch never got as far as start-up.
  assert.deepEqual(later.output.stubLines(), []);
  await waitForWindowState(MAIN_WINDOW, "viewable");
  assert.equal(await x11Probe("state", FAILURE_DIALOG), "viewable");

  await x11Probe("press-return", FAILURE_DIALOG);
  assert.deepEqual(await exitStatus(launch, "the failed program"), { code: 1, signal: null });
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
