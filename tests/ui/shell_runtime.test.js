"use strict";
// The shell's command wrapper over the desktop shell's invoke function, its
// reading of command answers and runtime snapshots, and its clean-up of error
// texts.

const test = require("node:test");
const assert = require("node:assert/strict");
const { FakeNative, openShell, snapshot, TITLE_PAGE, WORLD_PAGE, displayPage } = require("./shell_harness");

// Values made in the page's realm, as plain values of this one.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// Rejections keep whatever the command rejected with: an Error's message, or the
// text itself.
async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return typeof error === "string" ? error : error.message;
  }
  return "resolved";
}

test("commands go to the invoke function by name with their own payload only", async () => {
  const shell = await openShell();
  await shell.started();
  const { Backend } = shell.hooks;
  const rows = [
    ["runtimeState", { key: "k" }, "runtime_state", {}],
    ["listModels", undefined, "list_models", {}],
    ["connectGateway", { key: "vck_1", model: "openai/gpt-5.5", extra: true }, "connect_gateway", { key: "vck_1", model: "openai/gpt-5.5" }],
    ["setModel", { model: "openai/gpt-5.6-sol", key: "k" }, "set_model", { model: "openai/gpt-5.6-sol" }],
    ["interact", { interaction: { kind: "advance" }, text: "x" }, "interact", { interaction: { kind: "advance" } }],
    ["retryGateway", {}, "retry_gateway", {}],
    ["disconnectGateway", {}, "disconnect_gateway", {}],
    ["resetEngine", {}, "reset_engine", {}],
    ["cancelTurn", {}, "cancel_turn", {}],
    ["openGatewayAccount", {}, "open_gateway_account", {}],
  ];
  for (const [key, input, command, payload] of rows) {
    shell.native.handlers[command] = () => "{}";
    shell.native.calls.length = 0;
    await Backend.call(key, input);
    assert.deepEqual(plain(shell.native.calls), [{ command, args: payload }], key);
  }
  assert.deepEqual(
    { ...shell.window.__VANTREL_UI_COMMANDS__ },
    Object.fromEntries(Object.entries(shell.hooks.COMMANDS).map(([key, entry]) => [key, entry.command])),
  );
  assert.ok(Object.isFrozen(shell.window.__VANTREL_UI_COMMANDS__));
  await shell.close();
});

test("failures of the wrapper, of the command and of an ok:false answer", async () => {
  const shell = await openShell();
  await shell.started();
  const { Backend } = shell.hooks;
  const answerWith = (answer) => {
    shell.native.handlers.runtime_state = () => answer;
    return Backend.call("runtimeState");
  };
  assert.equal(await failure(Backend.call("reset")), "Unknown Vantrel Engine command: reset");
  assert.equal(await failure(Backend.call("toString")), "Unknown Vantrel Engine command: toString");
  shell.native.handlers.runtime_state = () => {
    throw "Error: Vantrel Engine is already working";
  };
  assert.equal(await failure(Backend.call("runtimeState")), "Error: Vantrel Engine is already working");
  assert.equal(await failure(answerWith({ ok: false, error: "The gateway refused.", message: "m" })), "The gateway refused.");
  assert.equal(await failure(answerWith({ ok: false, message: "Busy." })), "Busy.");
  assert.equal(await failure(answerWith({ ok: false })), "Vantrel Engine could not complete that action.");
  for (const answer of ['{"ok":false}', { ok: true, model: "m" }, undefined, null]) {
    assert.deepEqual(await answerWith(answer), answer);
  }
  await shell.close();

  const without = await openShell({ invoke: false });
  await without.settle();
  assert.equal(await failure(without.hooks.Backend.call("runtimeState")), "Vantrel Engine’s desktop runtime is unavailable.");
  // Start-up itself ran into the same failure and blocked the engine.
  assert.deepEqual(plain(without.state.wall), { kind: "local_state", message: "Vantrel Engine’s desktop runtime is unavailable." });
  await without.close();
});

test("a turn that outlives its time-out is cancelled; an answer in time clears the timer", async () => {
  const native = new FakeNative({ interact: () => new Promise(() => {}) });
  const shell = await openShell({ native });
  await shell.started();
  const { Backend } = shell.hooks;

  const late = failure(Backend.callWithTimeout("interact", { interaction: {} }));
  await shell.advance(244999);
  assert.ok(!native.commands().includes("cancel_turn"));
  await shell.advance(1);
  assert.equal(await late, "The turn timed out and was cancelled. The current world is unchanged.");
  assert.deepEqual(native.commands().slice(-2), ["interact", "cancel_turn"]);

  native.handlers.interact = () => snapshot();
  native.calls.length = 0;
  assert.equal(await Backend.callWithTimeout("interact", { interaction: {} }, 1000), snapshot());
  await shell.advance(2000);
  assert.deepEqual(native.commands(), ["interact"]);

  native.handlers.interact = () => new Promise(() => {});
  const short = failure(Backend.callWithTimeout("interact", { interaction: {} }, 50));
  await shell.advance(50);
  assert.equal(await short, "The turn timed out and was cancelled. The current world is unchanged.");
  await shell.close();
});

test("error texts lose their labels and are cut to 900 code units", async () => {
  const shell = await openShell();
  const { cleanError } = shell.hooks;
  const rows = [
    ["labels in order", "Error: gateway error: The key was refused.", "The key was refused."],
    ["labels in any case", "ERROR:\t Credential Storage Error:  No vault is open.", "No vault is open."],
    ["a gateway label alone", "gateway error: Credits ran out.", "Credits ran out."],
    ["only leading labels", "Vantrel Engine error: x", "Vantrel Engine error: x"],
    ["the labels in the other order keep the second", "gateway error: Error: x", "Error: x"],
    ["a blank before the label keeps it", " Error: x", " Error: x"],
    ["an Error object", new shell.window.Error("Error: It broke."), "It broke."],
    ["an object with a message", { message: "gateway error: Slow." }, "Slow."],
    ["a number", 42, "42"],
    ["an object turned into text", { toString: () => "Odd." }, "Odd."],
    ["none", undefined, ""],
    ["null", null, ""],
    ["1,000 characters", "x".repeat(1000), "x".repeat(900)],
  ];
  for (const [name, error, expected] of rows) assert.equal(cleanError(error), expected, name);
  await shell.close();
});

test("answers are read from text or objects, and unreadable text reads as nothing", async () => {
  const shell = await openShell();
  const { parseResult } = shell.hooks;
  const answer = { model: "m" };
  assert.equal(parseResult(answer), answer);
  const rows = [
    [undefined, {}],
    [null, {}],
    ["", {}],
    [" \n ", {}],
    [' {"model":"m"} ', { model: "m" }],
    ["{model:", {}],
    ["[1,2]", [1, 2]],
    [7, 7],
  ];
  for (const [raw, expected] of rows) assert.deepEqual(plain(parseResult(raw)), expected, JSON.stringify(raw));
  await shell.close();
});

test("a snapshot is read the same way as text, object or wrapped, with the current values as fallbacks", async () => {
  const shell = await openShell();
  await shell.started();
  const { normalizeRuntime, state } = shell.hooks;
  state.model = "openai/gpt-5.5";
  state.revision = "rev-before";
  state.indexHtml = "<!doctype html>before";
  const wall = { kind: "credits", message: "gateway error: Credits ran out." };
  const text = snapshot({ page: WORLD_PAGE, revision: "rev-8", model: "openai/gpt-5.6-luna", wall, connected: false });
  const full = {
    connected: false,
    hasCredential: true,
    model: "openai/gpt-5.6-luna",
    indexHtml: displayPage(WORLD_PAGE, { token: null }),
    revision: "rev-8",
    wall: { kind: "credits", message: "Credits ran out." },
  };
  const kept = { model: "openai/gpt-5.5", revision: "rev-before", indexHtml: "<!doctype html>before" };
  const rows = [
    ["JSON text", text, full],
    ["an object", JSON.parse(text), full],
    ["wrapped in state", { state: JSON.parse(text) }, full],
    ["wrapped in runtime", JSON.stringify({ runtime: JSON.parse(text) }), full],
    [
      "unreadable text",
      "{not json",
      { connected: false, hasCredential: false, model: kept.model, indexHtml: "", revision: kept.revision, wall: null },
    ],
    [
      "camel-case keys",
      { connected: 1, hasCredential: true, model: "  openai/gpt-5.5 ", hardWall: { kind: "model" }, renderedIndexHtml: "<p>", revision: "r" },
      { connected: true, hasCredential: true, model: "openai/gpt-5.5", indexHtml: "<p>", revision: "r", wall: { kind: "model", message: "" } },
    ],
    [
      "the stored page when no display page came",
      { index_html: "<stored>", hard_wall: { message: "Error: Disk full." } },
      { connected: false, hasCredential: false, ...kept, indexHtml: "<stored>", wall: { kind: "unknown", message: "Disk full." } },
    ],
    [
      "a wall without kind or message takes the connection error",
      { hard_wall: { kind: "" }, connection_error: "Vercel AI Gateway did not answer." },
      { connected: false, hasCredential: false, ...kept, indexHtml: "", wall: { kind: "unknown", message: "Vercel AI Gateway did not answer." } },
    ],
    [
      "a blank model, a page and revision that are not text",
      { model: "   ", rendered_index_html: 12, revision: null, hard_wall: "network" },
      { connected: false, hasCredential: false, ...kept, wall: null },
    ],
  ];
  for (const [name, raw, expected] of rows) assert.deepEqual(plain(normalizeRuntime(raw)), expected, name);
  await shell.close();
});

test("applying a snapshot boots the shell, clears a local failure and a key request once connected", async () => {
  const shell = await openShell({ native: new FakeNative({ bootstrap: () => new Promise(() => {}) }) });
  await shell.settle();
  const { applyRuntime, state } = shell.hooks;
  assert.equal(state.booted, false);
  state.runtimeUnavailable = true;
  state.keyEntryRequested = true;
  applyRuntime(snapshot({ connected: false, wall: { kind: "authentication", message: "Key refused." } }));
  assert.deepEqual([state.booted, state.runtimeUnavailable, state.keyEntryRequested], [true, false, true]);
  applyRuntime(snapshot({ page: TITLE_PAGE }));
  assert.deepEqual(plain([state.connected, state.keyEntryRequested, state.wall]), [true, false, null]);
  await shell.close();
});
