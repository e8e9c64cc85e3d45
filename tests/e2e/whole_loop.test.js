"use strict";
// The whole loop in the program itself, against the loopback gateway double
// scripted as the model: one state root and one keyring for the file, each
// test a step that starts where the one before ended. After each step the
// screen, the state folder's files and the diagnostics log are checked;
// screenshots of the main steps are kept as test output.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { ENGINE, ROOT, exitStatus, keepScreenshot, waitFor, waitForWindowState, x11Probe } = require("./harness.js");
const { CHAT, READY, chatAnswer, chatRefusal } = require("./gateway.js");
const { IGNITION, SKIPPING_TURN, SUCCESSOR, THIRD, narrationOf } = require("./model_pages.js");
const {
  activeFrameDocument, assert, connectWithKey, engineForFile, eventsNamed, ignite, screen, waitForScreen,
} = require("./engine.js");

const engine = engineForFile({ before, after });

const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
const REFUSED_KEY = "vck_refused-key-0001";
const WORKING_KEY = "vck_working-key-0002";
const WORLD = "a lighthouse keeper on a rock in the autumn gales";
const MAIN_WINDOW = "Vantrel Engine";

const CONNECT_WALL = {
  title: "Connect the Engine.",
  message: "Enter your Vercel AI Gateway key once. After that, only the model selector remains.",
  error: "Connect a working Vercel AI Gateway key to continue",
  keyRow: true,
  form: true,
  connect: "Connect Engine",
  actions: [],
};

// The frame shows `page`: the title page, or a world page with its own ledger.
async function assertShowing(session, page) {
  const shown = await activeFrameDocument(session);
  if (page === TITLE_PAGE) assert.match(shown, /data-vantrel-page="title"/);
  else assert.ok(shown.includes(/WORLD: [^\n]*/.exec(page)[0]), "the frame shows the world page");
}

// Neither key reaches the log or any file of the state folder.
function assertNoKeyStored(state) {
  const text = state.allText();
  for (const key of [REFUSED_KEY, WORKING_KEY]) assert.ok(!text.includes(key), `${key} is in the state folder`);
}

// The chat requests the double received since `from`, with the key each carried.
async function chatRequestsSince(gateway, from) {
  const requests = await gateway.chatRequests();
  return requests.slice(from).map((request) => ({
    authorization: Object.fromEntries(request.headers.map(([name, value]) => [name.toLowerCase(), value])).authorization,
    model: request.json.model,
    messages: request.json.messages,
  }));
}

// The canonical interaction a turn quoted to the model: [target id, field value].
function quotedInteraction(turnText) {
  const quoted = JSON.parse(turnText.split("LATEST TRUSTED ENGINE INTERACTION\n\n")[1].split("\n\n")[0]);
  return { id: quoted.interaction_id, acted: [quoted.target.id, quoted.form.fields[0].value] };
}

// The toast has been read: it goes, as it would a few seconds later.
function dismissToast(session) {
  return session.execute('document.getElementById("toast").hidden = true;');
}

// Waits until the double has received `count` chat requests in all.
function waitForChatRequests(gateway, count) {
  return waitFor(`${count} chat requests`, async () =>
    (await gateway.chatRequests()).length >= count ? true : undefined);
}

// The turns' two log lines, without the members that vary from run to run.
function turnEvents(events) {
  return eventsNamed(events, "turn.inference.start", "turn.inference.finish").map(
    ({ turn_id: turnId, elapsed_ms: elapsed, context_bytes: contextBytes, ...rest }) => {
      assert.match(turnId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      if (elapsed !== undefined) assert.equal(typeof elapsed, "number");
      if (contextBytes !== undefined) assert.ok(contextBytes > 10000, "the context carries the world contract");
      return rest;
    });
}

test("start-up: the title page behind the wall asking for a key; the world folder holds the title page", async () => {
  const { session, state } = engine();
  const seen = await screen(session);
  assert.deepEqual(seen.wall, CONNECT_WALL);
  assert.equal(seen.page, "title");
  assert.equal(state.worldPage(), TITLE_PAGE);
  assert.equal(state.contractPage(), TITLE_PAGE);
  assert.equal(state.settings().model, "openai/gpt-5.6-terra");
  const events = state.newLogEvents().map((event) => event.event);
  assert.ok(events.includes("seed.merged"), events.join(", "));
  await keepScreenshot(session, "01-connect-wall");
});

test("a refused key shows the key wall again and stores nothing; a working key connects", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer(chatRefusal(401));
  await session.type("#gateway-key", `  ${REFUSED_KEY} `);
  await session.click("#connect-button");
  const refused = await waitForScreen(session, "the refusal", (seen) => seen.wall?.title === "Key not accepted.");
  assert.deepEqual(refused.wall, {
    ...CONNECT_WALL,
    title: "Key not accepted.",
    message: "Enter a working Vercel AI Gateway key to continue. The current world is unchanged.",
    error: "Vercel AI Gateway rejected this key",
  });
  assert.equal(refused.toast, "Vercel AI Gateway rejected this key");
  assert.equal(refused.keyInput, "");
  await dismissToast(session);
  assert.equal((await session.invoke("runtime_state", {})).value.has_credential, false);

  const connected = await connectWithKey(session, gateway, WORKING_KEY);
  assert.equal(connected.keyInput, "");
  assert.equal(connected.page, "title");
  assert.equal(connected.modelControl, true);
  // Each key went to the gateway trimmed, with the connection check's question.
  const requests = await chatRequestsSince(gateway, 0);
  assert.deepEqual(requests.map((request) => [request.authorization, request.model]), [
    [`Bearer ${REFUSED_KEY}`, "openai/gpt-5.6-terra"],
    [`Bearer ${WORKING_KEY}`, "openai/gpt-5.6-terra"],
  ]);
  assert.equal(requests[1].messages.at(-1).content, "Reply with exactly VANTREL_READY.");
  assert.equal((await session.invoke("runtime_state", {})).value.has_credential, true);
  assertNoKeyStored(state);
  state.newLogEvents();
  await keepScreenshot(session, "02-title-page");
});

test("a model change on the title page checks the new model; a refused one keeps the old", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer(chatRefusal(404));
  await session.click('#engine-model option[value="openai/gpt-5.6-luna"]');
  const refused = await waitForScreen(session, "the refusal", (seen) => seen.toast !== null);
  assert.equal(refused.toast, "The selected model is unavailable or rejected this request");
  assert.equal(refused.model, "openai/gpt-5.6-terra");
  assert.equal(refused.wall, null);
  assert.equal(state.settings().model, "openai/gpt-5.6-terra");
  await dismissToast(session);

  const before = (await gateway.chatRequests()).length;
  await gateway.answer(READY);
  await session.click('#engine-model option[value="openai/gpt-5.5"]');
  const changed = await waitForScreen(session, "the model change",
    (seen) => seen.toast === "Model changed. The current world was preserved.");
  assert.equal(changed.model, "openai/gpt-5.5");
  await dismissToast(session);
  assert.equal(state.settings().model, "openai/gpt-5.5");
  assert.equal(state.worldPage(), TITLE_PAGE);
  const requests = await chatRequestsSince(gateway, before);
  assert.deepEqual(requests.map((request) => [request.authorization, request.model]),
    [[`Bearer ${WORKING_KEY}`, "openai/gpt-5.5"]]);
  assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.epoch").map((event) => event.reason),
    ["model-change", "model-change"]);
});

test("a turn the gateway refuses for its model shows the model wall, from which another model or another key can be chosen", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer(chatRefusal(404));
  await ignite(session, WORLD);
  const wall = await waitForScreen(session, "the model wall", (seen) => seen.wall !== null);
  assert.deepEqual(wall.wall, {
    title: "Choose another model.",
    message: "The stored key is still in place. Select an available model and continue.",
    error: "The selected model is unavailable or rejected this request",
    keyRow: false,
    form: true,
    connect: "Use selected model",
    // The key can still be replaced or forgotten from here.
    actions: ["retry-button", "gateway-account-button", "replace-key-button", "forget-key-button"],
  });
  assert.equal(wall.toast, "The selected model is unavailable or rejected this request");
  await dismissToast(session);
  assert.equal(state.worldPage(), TITLE_PAGE);
  assert.deepEqual(turnEvents(state.newLogEvents()).map((event) => event.outcome ?? "start"), ["start", "model"]);
  await keepScreenshot(session, "03-model-wall");

  // "Use a different key" brings the key row back; the model choice alone
  // then repairs the wall with the stored key.
  await session.click("#replace-key-button");
  const keyWall = await screen(session);
  assert.equal(keyWall.wall.keyRow, true);
  assert.equal(keyWall.wall.connect, "Connect Engine");

  await gateway.answer(READY);
  await session.type("#gateway-key", WORKING_KEY);
  await session.click('#connection-model option[value="openai/gpt-5.6-terra"]');
  await session.click("#connect-button");
  const connected = await waitForScreen(session, "the connection", (seen) => seen.wall === null);
  assert.equal(connected.model, "openai/gpt-5.6-terra");
  assert.equal(state.settings().model, "openai/gpt-5.6-terra");
});

test("Ignite: the model's first page is committed and revealed", async () => {
  const { session, gateway, state } = engine();
  const before = (await gateway.chatRequests()).length;
  await gateway.answer(chatAnswer(IGNITION));
  await ignite(session, WORLD);
  const seen = await waitForScreen(session, "the world page", (view) => view.page === "world");
  assert.equal(seen.simulation, true);
  assert.equal(seen.narrative, narrationOf(IGNITION));
  await assertShowing(session, IGNITION);
  assert.equal(state.worldPage(), IGNITION);
  assert.equal(state.contractPage(), IGNITION);
  const settings = state.settings();
  assert.equal(settings.recent_interactions.length, 1);

  // The turn quoted the title page and the world as the user typed it.
  const [request] = await chatRequestsSince(gateway, before);
  const turnText = request.messages.at(-1).content;
  assert.ok(turnText.startsWith(`CURRENT COMPLETE INDEX.HTML\n\n${TITLE_PAGE}`));
  assert.deepEqual(quotedInteraction(turnText),
    { id: settings.recent_interactions[0], acted: ["ignite-submit", WORLD] });
  assert.deepEqual(turnEvents(state.newLogEvents()), [
    { event: "turn.inference.start", mode: "engine", model: "openai/gpt-5.6-terra",
      context_messages: 1, deadline_seconds: 240 },
    { event: "turn.inference.finish", outcome: "ok", tool_calls: 0 },
  ]);
  await keepScreenshot(session, "04-world-ignited");
});

test("Submit sends the intervention and clears the input; the successor page replaces the world", async () => {
  const { session, gateway, state } = engine();
  const before = (await gateway.chatRequests()).length;
  await gateway.answer(chatAnswer(SUCCESSOR));
  await session.type("#simulation-input", "  burn extra oil to push the beam through the fog  ");
  await session.click("#simulation-submit");
  const seen = await waitForScreen(session, "the successor", (view) => view.narrative === narrationOf(SUCCESSOR));
  assert.equal(seen.input, "");
  await assertShowing(session, SUCCESSOR);
  assert.equal(state.worldPage(), SUCCESSOR);
  assert.equal(state.settings().recent_interactions.length, 2);
  const [request] = await chatRequestsSince(gateway, before);
  const turnText = request.messages.at(-1).content;
  assert.ok(turnText.startsWith(`CURRENT COMPLETE INDEX.HTML\n\n${IGNITION}`));
  assert.deepEqual(quotedInteraction(turnText).acted,
    ["simulation-submit", "burn extra oil to push the beam through the fog"]);
  assert.deepEqual(turnEvents(state.newLogEvents()).map((event) => event.outcome ?? "start"), ["start", "ok"]);
});

test("Advance keeps the input; a page the checks refuse is repaired on the second attempt", async () => {
  const { session, gateway, state } = engine();
  const before = (await gateway.chatRequests()).length;
  await gateway.answer(chatAnswer(SKIPPING_TURN), chatAnswer(THIRD));
  await session.type("#simulation-input", "a note not yet sent");
  await session.click("#advance-button");
  const seen = await waitForScreen(session, "the third page", (view) => view.narrative === narrationOf(THIRD));
  assert.equal(seen.input, "a note not yet sent");
  assert.equal(seen.toast, null);
  // The narration quotes markup, shown as the text it is.
  assert.match(seen.narrative, /<b>gallery<\/b>/);
  assert.equal(await session.execute('return document.getElementById("simulation-narrative").children.length;'), 0);
  assert.equal(state.worldPage(), THIRD);
  const requests = await chatRequestsSince(gateway, before);
  assert.equal(requests.length, 2);
  assert.deepEqual(quotedInteraction(requests[0].messages.at(-1).content).acted, ["advance-button", "advance"]);
  assert.equal(requests[1].messages.at(-1).content,
    "Your prior candidate was rejected by Vantrel Engine's local validator: Vantrel Engine must advance TURN by " +
    "exactly one\n\nRegenerate the complete replacement index.html from the trusted current index and " +
    "interaction. Correct the stated contract error. Return only the complete page.");
  const events = state.newLogEvents();
  assert.deepEqual(eventsNamed(events, "turn.output.repairing"), [{ event: "turn.output.repairing", attempt: 1 }]);
  assert.equal(eventsNamed(events, "turn.output.rejected").length, 1);
  assert.deepEqual(turnEvents(events).map((event) => event.outcome ?? "start"), ["start", "ok"]);
  await session.execute('document.getElementById("simulation-input").value = "";');
  await keepScreenshot(session, "05-world-third-turn");
});

test("a turn the model does not answer in time ends with a toast; the world is unchanged", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer({ path: CHAT, status: 200, silent: true });
  await session.click("#advance-button");
  const seen = await waitForScreen(session, "the timeout toast", (view) => view.toast !== null,
    { timeoutMs: 60000 });
  assert.equal(seen.toast, "The Engine turn did not complete within Vantrel Engine's time limit");
  assert.equal(seen.wall, null);
  assert.equal(state.worldPage(), THIRD);
  await assertShowing(session, THIRD);
  assert.deepEqual(turnEvents(state.newLogEvents()).map((event) => event.outcome ?? "start"),
    ["start", "turntimeout"]);
  await dismissToast(session);
});

test("Reset during a turn cancels it and brings back the title page", async () => {
  const { session, gateway, state } = engine();
  const before = (await gateway.chatRequests()).length;
  await gateway.answer({ path: CHAT, status: 200, silent: true });
  await session.click("#advance-button");
  await waitForChatRequests(gateway, before + 1);
  await session.click("#reset-button");
  const seen = await waitForScreen(session, "the title page", (view) => view.page === "title");
  assert.equal(seen.wall, null);
  assert.equal(seen.toast, null);
  assert.equal(seen.narrative, "");
  assert.equal(state.worldPage(), TITLE_PAGE);
  const events = state.newLogEvents();
  assert.deepEqual(turnEvents(events).map((event) => event.outcome ?? "start"), ["start", "cancelled"]);
  assert.ok(eventsNamed(events, "turn.navigation.cancelling").length === 1);
  await keepScreenshot(session, "06-reset-title-page");
});

test("a turn refused for its rate limit shows the account wall; forgetting the key asks first and leaves the world", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer(chatAnswer(IGNITION));
  await ignite(session, WORLD);
  await waitForScreen(session, "the world page", (view) => view.page === "world");
  assert.equal(state.worldPage(), IGNITION);

  await gateway.answer(chatRefusal(429));
  await session.click("#advance-button");
  const wall = await waitForScreen(session, "the rate-limit wall", (view) => view.wall !== null);
  assert.deepEqual(wall.wall, {
    title: "Gateway account needs attention.",
    message: "Credits, budget, quota, or rate limits stopped the request. The current world is unchanged.",
    error: "The Gateway rate, quota, or budget limit was reached",
    keyRow: false,
    form: false,
    connect: null,
    actions: ["retry-button", "gateway-account-button", "replace-key-button", "forget-key-button"],
  });
  await keepScreenshot(session, "07-rate-limit-wall");

  await session.click("#forget-key-button");
  assert.equal(await session.alertText(),
    "Forget the stored Vercel AI Gateway key? The current world will remain on this computer.");
  await session.acceptAlert();
  const forgotten = await waitForScreen(session, "the key wall", (view) => view.wall?.title === CONNECT_WALL.title);
  assert.deepEqual(forgotten.wall, CONNECT_WALL);
  assert.equal((await session.invoke("runtime_state", {})).value.has_credential, false);
  assert.equal(state.worldPage(), IGNITION);
  assertNoKeyStored(state);
  state.newLogEvents();
});

test("closed and started again, the world is resumed; a working key connects it", async () => {
  const current = engine();
  assert.equal(await x11Probe("state", MAIN_WINDOW), "viewable");
  await current.close();
  await current.relaunch("world");
  const { session, gateway, state } = current;
  const resumed = await screen(session);
  assert.deepEqual(resumed.wall, CONNECT_WALL);
  await assertShowing(session, IGNITION);

  const connected = await connectWithKey(session, gateway, WORKING_KEY);
  assert.equal(connected.page, "world");
  assert.equal(connected.narrative, narrationOf(IGNITION));
  assert.equal(state.worldPage(), IGNITION);
  await keepScreenshot(session, "08-world-resumed");
});

test("a second launch hands over to the running program and ends with status 0", async () => {
  const { env, session } = engine();
  const later = spawn(ENGINE, [], { env, stdio: "ignore" });
  const exited = new Promise((resolve) => later.on("exit", (code, signal) => resolve({ code, signal })));
  assert.deepEqual(await exitStatus({ exited }, "the later launch"), { code: 0, signal: null });
  await waitForWindowState(MAIN_WINDOW, "viewable");
  assert.equal((await screen(session)).page, "world");
});
