"use strict";
// Command dispatch through the shell page's invoke function, against the stub
// handlers: argument reading, errors, threads and answers.

const { test } = require("node:test");
const { assert, drivenForFile } = require("./harness.js");

// One launch for the file; each test looks only at the calls it made.
const driven = drivenForFile();

// What the stub has run so far, as [command, args] pairs, leaving out the
// record reads (runtime_state answers with the record; the shell page also
// sends it when it becomes visible again).
async function callsSoFar(session) {
  const answer = await session.invoke("runtime_state", {});
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value.calls
    .filter((call) => call.command !== "runtime_state")
    .map((call) => [call.command, call.args]);
}

test("the command table reads each command's arguments and refuses bad calls before any body runs", async () => {
  const { session } = driven();
  const rows = [
    {
      name: "a name that is none of the eleven",
      command: "reset",
      args: {},
      error: 'Vantrel Engine has no command named "reset"',
    },
    {
      name: "interact without interaction",
      command: "interact",
      args: {},
      error: "command interact is missing its argument interaction",
    },
    {
      name: "interact with a null interaction reaches the body",
      command: "interact",
      args: { interaction: null },
      value: { interaction: null },
      ran: ["interact", { interaction: null }],
    },
    {
      name: "interact passes any JSON value through",
      command: "interact",
      args: { interaction: { kind: "advance", extra: [1, "two"] } },
      value: { interaction: { kind: "advance", extra: [1, "two"] } },
      ran: ["interact", { interaction: { kind: "advance", extra: [1, "two"] } }],
    },
    {
      name: "connect_gateway with a key that is a number",
      command: "connect_gateway",
      args: { key: 5 },
      error: "command connect_gateway needs its argument key as text",
    },
    {
      name: "connect_gateway without a key",
      command: "connect_gateway",
      args: { model: "openai/gpt-5.5" },
      error: "command connect_gateway is missing its argument key",
    },
    {
      name: "connect_gateway with a model that is not text",
      command: "connect_gateway",
      args: { key: "vck_test", model: 7 },
      error: "command connect_gateway needs its argument model as text or null",
    },
    {
      name: "connect_gateway with a null model",
      command: "connect_gateway",
      args: { key: "vck_test", model: null },
      value: { key: "vck_test", model: null },
      ran: ["connect_gateway", { key: "vck_test", model: null }],
    },
    {
      name: "connect_gateway without a model",
      command: "connect_gateway",
      args: { key: "vck_test" },
      value: { key: "vck_test", model: null },
      ran: ["connect_gateway", { key: "vck_test", model: null }],
    },
    {
      name: "connect_gateway with a model",
      command: "connect_gateway",
      args: { key: "vck_test", model: " openai/gpt-5.5 " },
      value: { key: "vck_test", model: " openai/gpt-5.5 " },
      ran: ["connect_gateway", { key: "vck_test", model: " openai/gpt-5.5 " }],
    },
    {
      name: "set_model with a null model",
      command: "set_model",
      args: { model: null },
      error: "command set_model needs its argument model as text",
    },
    {
      name: "set_model",
      command: "set_model",
      args: { model: "openai/gpt-5.6-luna" },
      value: { model: "openai/gpt-5.6-luna" },
      ran: ["set_model", { model: "openai/gpt-5.6-luna" }],
    },
    {
      name: "arguments that are no object",
      command: "set_model",
      args: ["openai/gpt-5.6-luna"],
      error: "command set_model needs its arguments as one JSON object",
    },
    {
      name: "a command without arguments ignores extra ones",
      command: "list_models",
      args: { unexpected: true },
      ran: ["list_models", null],
    },
    {
      name: "no arguments at all are an empty object",
      command: "list_models",
      args: undefined,
      ran: ["list_models", null],
    },
  ];
  const before = (await callsSoFar(session)).length;
  const expectedRuns = [];
  for (const row of rows) {
    const answer = await session.invoke(row.command, row.args);
    if (row.error) {
      assert.deepEqual(answer, { ok: false, error: row.error, type: "string" }, row.name);
    } else {
      assert.equal(answer.ok, true, `${row.name}: ${JSON.stringify(answer)}`);
      if (row.value) assert.deepEqual(answer.value, row.value, row.name);
      expectedRuns.push(row.ran);
    }
  }
  // The stub ran exactly the accepted calls, with the arguments as read.
  assert.deepEqual((await callsSoFar(session)).slice(before), expectedRuns);
});

test("asynchronous commands run on worker threads; cancel_turn and open_gateway_account answer at once on the main thread", async () => {
  // retry_gateway works for 1.5 s (the stub's default).
  const { session } = driven();
  const settled = await session.executeAsync(`
    const done = arguments[0];
    const order = [];
    const call = (command) => window.__vantrelInvoke(command, {}).then(
      (value) => order.push([command, value === undefined ? "(undefined)" : "value"]),
      (error) => order.push([command, "error: " + error]));
    Promise.all([call("retry_gateway"), call("runtime_state"), call("cancel_turn"), call("open_gateway_account")])
      .then(() => done(order));`);
  // The slow command answers last although it was sent first: nothing waited for it.
  assert.deepEqual(settled.at(-1), ["retry_gateway", "value"]);
  assert.deepEqual(
    settled.slice(0, -1).sort(),
    [["cancel_turn", "(undefined)"], ["open_gateway_account", "(undefined)"], ["runtime_state", "value"]]);

  const answer = await session.invoke("runtime_state", {});
  const threads = Object.fromEntries(answer.value.calls.map((call) => [call.command, call.main_thread]));
  const expected = {
    bootstrap: false,
    retry_gateway: false,
    runtime_state: false,
    cancel_turn: true,
    open_gateway_account: true,
  };
  for (const [command, mainThread] of Object.entries(expected)) assert.equal(threads[command], mainThread, command);
});

test("a failing command rejects with its error's display text", async () => {
  const { session } = driven();
  const rows = [
    ["disconnect_gateway", "gateway error: The stub gateway refused to disconnect."],
    ["reset_engine", "The stub cannot reset the engine."],
  ];
  for (const [command, error] of rows) {
    assert.deepEqual(await session.invoke(command, {}), { ok: false, error, type: "string" }, command);
  }
});
