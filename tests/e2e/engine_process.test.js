"use strict";
// The program over the engine as a process: its web process ending under it
// (a renderer fault, the out-of-memory killer), which the window survives by
// loading its shell page again, unless the ends come in a loop; and its close
// in the middle of a turn.

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { ROOT, endWebProcesses, exitStatus, waitFor, webProcessesOf, x11Probe } = require("./harness.js");
const { CHAT, READY, chatAnswer } = require("./gateway.js");
const { IGNITION, narrationOf } = require("./model_pages.js");
const { activeFrameDocument, assert, connectWithKey, engineForFile, eventsNamed, inActiveFrame, waitForScreen } =
  require("./engine.js");

// Where the program reports the error dialogs it shows (WebDriver cannot read them).
const reports = fs.mkdtempSync(path.join(os.tmpdir(), "vantrel-e2e-dialogs-"));
after(() => fs.rmSync(reports, { recursive: true, force: true }));
const REPORT = path.join(reports, "dialog.json");

// Attached: WebKitWebDriver ends its session when the page's web process
// dies. The turns here must still be working when the page is loaded again or
// the window closed, however long that takes on a loaded machine.
const engine = engineForFile({ before, after }, {
  extraEnv: { VANTREL_ENGINE_DIALOG_REPORT: REPORT, VANTREL_ENGINE_TEST_TURN_LIMIT_MS: "120000" },
  attached: true,
});

const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
const KEY = "vck_process-key-0005";
const SILENT = { path: CHAT, status: 200, silent: true };
const DIALOG_TITLE = "Vantrel Engine's window stopped working";
const DIALOG = {
  title: DIALOG_TITLE,
  kind: "error",
  text: "The content of Vantrel Engine's window stopped working again less than 30 seconds after it was reloaded, " +
    "so Vantrel Engine does not reload it again. Your world is kept on this computer. Quit Vantrel Engine, or " +
    "start again on the title page, which ends the current world.",
  buttons: ["Start Again", "Quit"],
  modal: true,
  mapped: true,
};

// The screen once the shell page shows the first world again, connected.
function waitForIgnitionWorld(session) {
  return waitForScreen(session, "the world back in the window",
    (seen) => seen.page === "world" && seen.narrative === narrationOf(IGNITION) && seen.wall === null);
}

// Ignites the first world on the title page.
async function igniteWorld(session, gateway) {
  await gateway.answer(chatAnswer(IGNITION));
  await inActiveFrame(session, async () => {
    await session.type("#world", "a lighthouse keeper on a rock in the autumn gales");
    await session.click("#ignite-submit");
  });
  await waitForIgnitionWorld(session);
}

// Starts a turn whose request the gateway never answers, and resolves once it waits there.
async function startSilentTurn(session, gateway) {
  const before = (await gateway.chatRequests()).length;
  await gateway.answer(SILENT);
  await session.click("#advance-button");
  await waitFor("the turn's request", async () => ((await gateway.chatRequests()).length > before ? true : undefined));
}

// The dialog's report once it is on screen (a fresh one: the last is removed first).
async function waitForDialog() {
  const shown = await waitFor("the error dialog", () =>
    fs.existsSync(REPORT) ? JSON.parse(fs.readFileSync(REPORT, "utf8")) : undefined);
  fs.rmSync(REPORT);
  assert.equal(await x11Probe("state", DIALOG_TITLE), "viewable");
  return shown;
}

// Runs `step`, after which the program loads its shell page again, and gives
// a new session on it once the program has logged that page's bootstrap: a
// session attached sooner could still meet the page that died, and end with it.
async function reloadedBy(current, step, page) {
  const bootstraps = () =>
    eventsNamed(current.state.logEvents(), "turn.epoch")
      .filter((event) => event.reason === "bootstrap-boundary").length;
  const before = bootstraps();
  await step();
  await waitFor("the bootstrap of the page loaded again", () => (bootstraps() > before ? true : undefined));
  return current.reattach(page);
}

function terminations(events) {
  return eventsNamed(events, "shell.web_process_terminated");
}

test("when the web process ends, the window loads its page again and shows the same world, the turn in flight cancelled", async () => {
  const current = engine();
  const { session, gateway, state, launch } = current;
  await connectWithKey(session, gateway, KEY);
  await igniteWorld(session, gateway);
  state.newLogEvents();

  await startSilentTurn(session, gateway);
  // The bootstrap of the page loaded again checks the connection.
  await gateway.answer(READY);
  let ended;
  const reloaded = await reloadedBy(current, async () => { ended = await endWebProcesses(launch.pid); }, "world");
  await waitForIgnitionWorld(reloaded);
  assert.ok(!webProcessesOf(launch.pid).some((pid) => ended.includes(pid)));
  assert.ok((await activeFrameDocument(reloaded)).includes(/WORLD: [^\n]*/.exec(IGNITION)[0]));
  assert.equal(state.worldPage(), IGNITION);

  const events = state.newLogEvents();
  assert.deepEqual(terminations(events),
    [{ event: "shell.web_process_terminated", reason: "crashed", action: "reload" }]);
  assert.deepEqual(eventsNamed(events, "turn.inference.finish").map((event) => event.outcome), ["cancelled"]);
  assert.deepEqual(eventsNamed(events, "turn.navigation.cancelling"),
    [{ event: "turn.navigation.cancelling", action: "bootstrap" }]);
});

test("when it ends again within 30 s of the reload, a dialog offers to quit or to start again; Start Again resets to the title page", async () => {
  const current = engine();
  // A launch of its own: the reload of the test before must not count.
  await current.close();
  await current.gateway.answer(READY);
  await current.relaunch("world");
  const { session, gateway, state, launch } = current;
  await waitForIgnitionWorld(session);
  state.newLogEvents();

  await gateway.answer(READY);
  await waitForIgnitionWorld(await reloadedBy(current, () => endWebProcesses(launch.pid), "world"));
  await endWebProcesses(launch.pid);
  assert.deepEqual(await waitForDialog(), DIALOG);
  assert.deepEqual(terminations(state.newLogEvents()).map((event) => event.action), ["reload", "error_dialog"]);
  // Nothing loads the page behind the dialog.
  assert.deepEqual(webProcessesOf(launch.pid), []);
  assert.equal(state.worldPage(), IGNITION);

  await gateway.answer(READY);
  const title = await reloadedBy(current, () => x11Probe("press-alt", DIALOG_TITLE, "s"), "title");
  const seen = await waitForScreen(title, "the title page", (view) => view.page === "title");
  assert.equal(seen.wall, null);
  assert.equal(await x11Probe("state", DIALOG_TITLE), "absent");
  assert.equal(state.worldPage(), TITLE_PAGE);
  assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.epoch").map((event) => event.reason),
    ["engine-reset", "bootstrap-boundary"]);
});

test("ending again within 30 s of Start Again brings the dialog back, and its default, Quit, ends the program", async () => {
  const { state, launch } = engine();
  await endWebProcesses(launch.pid);
  assert.deepEqual(await waitForDialog(), DIALOG);
  await x11Probe("press-return", DIALOG_TITLE);
  assert.deepEqual(await exitStatus(launch, "the program"), { code: 0, signal: null });
  const events = state.newLogEvents();
  assert.deepEqual(terminations(events).map((event) => event.action), ["error_dialog"]);
  assert.deepEqual(eventsNamed(events, "turn.cancel.requested"),
    [{ event: "turn.cancel.requested", pending_turn: false }]);
  assert.equal(state.worldPage(), TITLE_PAGE);
});

test("closing the window during a turn ends the turn first: its finish is in the log, cancelled", async () => {
  const current = engine();
  await current.gateway.answer(READY);
  await current.relaunch("title");
  const { session, gateway, state } = current;
  await waitForScreen(session, "the connection", (seen) => seen.wall === null);
  await igniteWorld(session, gateway);
  state.newLogEvents();

  await startSilentTurn(session, gateway);
  await current.close();
  assert.deepEqual(await exitStatus(current.launch, "the closed program"), { code: 0, signal: null });
  // The cancel and the turn's end run on two threads, so only their own order is fixed.
  const events = state.newLogEvents();
  const turn = eventsNamed(events, "turn.inference.start", "turn.inference.finish");
  assert.deepEqual(turn.map(({ event, outcome }) => [event, outcome ?? null]),
    [["turn.inference.start", null], ["turn.inference.finish", "cancelled"]]);
  assert.equal(turn[1].turn_id, turn[0].turn_id);
  assert.deepEqual(eventsNamed(events, "turn.epoch").map((event) => event.reason), ["cancel"]);
  assert.equal(state.worldPage(), IGNITION);
});
