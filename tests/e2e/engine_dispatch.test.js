"use strict";
// The command table through the engine's own bodies: what the dispatch
// refuses never reaches the runtime, and what it passes reaches the turn
// driver's own refusals.

const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { ROOT } = require("./harness.js");
const { READY } = require("./gateway.js");
const { assert, engineForFile, eventsNamed } = require("./engine.js");

const engine = engineForFile({ before, after });
const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");

test("interact reaches the turn driver, whose first refusal is the wall before a key is stored", async () => {
  const { session, state } = engine();
  state.newLogEvents();
  assert.deepEqual(await session.invoke("interact", { interaction: null }),
    { ok: false, error: "Connect a working Vercel AI Gateway key to continue", type: "string" });
  assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.inference.start"), []);
});

test("refused calls run no body; passed ones reach the driver's interaction check", async () => {
  const { session, gateway, state } = engine();
  await gateway.answer(READY);
  const connected = await session.invoke("connect_gateway", { key: "vck_dispatch-key-0003" });
  assert.equal(connected.ok, true, JSON.stringify(connected));
  assert.equal(connected.value.connected, true);
  // The snapshot reaches the page with its members in their fixed order
  // (WebDriver's own answers do not keep the order, so the page reads it).
  const members = await session.executeAsync(`
    const done = arguments[0];
    window.__vantrelInvoke("runtime_state", {}).then((value) => done(Object.keys(value)), String);`);
  assert.deepEqual(members,
    ["model", "connected", "has_credential", "connection_error", "hard_wall", "revision", "index_html",
     "rendered_index_html"]);
  const requestsBefore = (await gateway.requests()).length;
  state.newLogEvents();

  const rows = [
    ["a name that is none of the eleven", "reset", {}, 'Vantrel Engine has no command named "reset"'],
    ["interact without interaction", "interact", {}, "command interact is missing its argument interaction"],
    ["interact with a null interaction", "interact", { interaction: null },
     "Vantrel Engine received an invalid trusted interaction"],
    ["interact with an interaction that has only a kind", "interact", { interaction: { kind: "advance" } },
     "Vantrel Engine interaction is missing its page"],
    ["connect_gateway with a key that is a number", "connect_gateway", { key: 5 },
     "command connect_gateway needs its argument key as text"],
    ["set_model without a model", "set_model", {}, "command set_model is missing its argument model"],
  ];
  for (const [name, command, args, error] of rows)
    assert.deepEqual(await session.invoke(command, args), { ok: false, error, type: "string" }, name);

  // No turn began and nothing reached the gateway; the key and the world stay.
  const events = state.newLogEvents();
  assert.deepEqual(eventsNamed(events, "turn.inference.start", "turn.epoch"), []);
  assert.equal((await gateway.requests()).length, requestsBefore);
  const after = (await session.invoke("runtime_state", {})).value;
  assert.deepEqual([after.connected, after.has_credential], [true, true]);
  assert.equal(state.worldPage(), TITLE_PAGE);
});

test("cancel_turn answers at once with nothing when no turn works", async () => {
  const { session, state } = engine();
  state.newLogEvents();
  assert.deepEqual(await session.invoke("cancel_turn", {}), { ok: true, value: "(undefined)" });
  assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.cancel.requested"),
    [{ event: "turn.cancel.requested", pending_turn: false }]);
});
