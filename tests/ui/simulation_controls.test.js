"use strict";
// Turns and Reset: the record the shell builds from an action, the turn
// operation with its time-out and operation token, and Reset interrupting it.

const test = require("node:test");
const assert = require("node:assert/strict");
const { edited } = require("./frame_harness");
const { deferred, shownToast, snapshot, startedWith, TITLE_PAGE, WORLD_PAGE } = require("./shell_harness");

const plain = (value) => (value === null || value === undefined ? value : JSON.parse(JSON.stringify(value)));
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const NARRATIVE = "The tide climbs past the causeway stones and the eel traps come up lighter than the week before.";
const LATER_PAGE = edited(WORLD_PAGE, [[NARRATIVE, "The causeway is gone under the tide."]]);
const TIMED_OUT = "The turn timed out and was cancelled. The current world is unchanged.";
const WORLD = snapshot({ page: WORLD_PAGE, revision: "rev-8" });
const LATER = snapshot({ page: LATER_PAGE, revision: "rev-9" });
const RESET = snapshot({ page: TITLE_PAGE, revision: "rev-title" });

// The shell showing the title page or a world page, the native side answering it.
const onTitle = (handlers) => startedWith(RESET, handlers);
const onWorld = (handlers) => startedWith(WORLD, handlers);

// A title page submission as the frame bridge describes it.
const WORLD_FORM = { id: "world-form", attributes: { id: "world-form" } };
const worldField = (type, value) => ({ name: "world", id: "world", type, value });

function titleSubmission({ value = "A drowned city", form = WORLD_FORM, fields } = {}) {
  return { kind: "submit", target: { tag: "button", id: "ignite-submit" }, form, fields: fields || [worldField("text", value)] };
}

// The interaction without its random id, which is checked on its own.
function withoutId(interaction) {
  if (interaction === null) return null;
  assert.match(interaction.interaction_id, UUID_V4);
  const { interaction_id: id, ...rest } = plain(interaction);
  return { keys: Object.keys(plain(interaction)), ...rest };
}

const IGNITE_KEYS = ["kind", "page_kind", "interaction_id", "base_revision", "world"];
const INTERVENE_KEYS = ["kind", "page_kind", "interaction_id", "base_revision", "text"];
const ADVANCE_KEYS = ["kind", "page_kind", "interaction_id", "base_revision"];
const ignite = (world) => ({ keys: IGNITE_KEYS, kind: "ignite", page_kind: "title", base_revision: "rev-title", world });
const intervene = (text) => ({ keys: INTERVENE_KEYS, kind: "intervene", page_kind: "world", base_revision: "rev-8", text });

test("actions become the record of their kind, within the length rules of each", async () => {
  const emoji = "🌊".repeat(1000);
  const titleRows = [
    ["a description, trimmed", titleSubmission({ value: "  A drowned city \t" }), ignite("A drowned city")],
    ["2,000 UTF-16 code units", titleSubmission({ value: "x".repeat(2000) }), ignite("x".repeat(2000))],
    ["2,001 code units", titleSubmission({ value: "x".repeat(2001) }), null],
    ["1,000 emoji are 2,000 code units", titleSubmission({ value: emoji }), ignite(emoji)],
    ["1,001 emoji are 2,002 code units", titleSubmission({ value: `${emoji}🌊` }), null],
    ["the form id only among its attributes", titleSubmission({ form: { attributes: { id: "world-form" } } }), ignite("A drowned city")],
    ["another form", titleSubmission({ form: { id: "search-form", attributes: { id: "world-form" } } }), null],
    ["no form", { ...titleSubmission(), form: undefined }, null],
    ["the field's type in capitals", titleSubmission({ fields: [worldField("TEXT", "Sea")] }), ignite("Sea")],
    ["a field of another type", titleSubmission({ fields: [worldField("search", "Sea")] }), null],
    ["two world fields", titleSubmission({ fields: [worldField("text", "Sea"), worldField("text", "Land")] }), null],
    ["a blank description", titleSubmission({ value: " \u3000 " }), null],
    ["no value", titleSubmission({ fields: [worldField("text")] }), null],
    ["Advance on the title page", { kind: "advance" }, null],
    ["an intervention on the title page", { kind: "intervene", text: "Rain." }, null],
  ];
  const title = await onTitle();
  for (const [name, input, expected] of titleRows) {
    assert.deepEqual(withoutId(title.hooks.trustedInteraction(input)), expected, name);
  }
  await title.close();

  const worldRows = [
    ["an intervention, trimmed", { kind: "intervene", text: "  Open the sluice.  " }, intervene("Open the sluice.")],
    ["1,000 emoji are 1,000 code points", { kind: "intervene", text: emoji }, intervene(emoji)],
    ["2,000 emoji are 4,000 code units but 2,000 code points", { kind: "intervene", text: emoji + emoji }, intervene(emoji + emoji)],
    ["2,000 code points", { kind: "intervene", text: "é".repeat(2000) }, intervene("é".repeat(2000))],
    ["2,001 code points", { kind: "intervene", text: "é".repeat(2001) }, null],
    ["a blank intervention", { kind: "intervene", text: "   " }, null],
    [
      "Advance, extra members left behind",
      { kind: "advance", text: "ignored" },
      { keys: ADVANCE_KEYS, kind: "advance", page_kind: "world", base_revision: "rev-8" },
    ],
    ["a title submission on a world page", titleSubmission(), null],
    ["an unknown kind", { kind: "ignite", world: "Sea" }, null],
    ["not an object", "advance", null],
  ];
  const world = await onWorld();
  for (const [name, input, expected] of worldRows) {
    assert.deepEqual(withoutId(world.hooks.trustedInteraction(input)), expected, name);
  }
  // The revision of the page on display, also while the state already holds a newer one.
  world.state.revision = "rev-newer";
  assert.equal(world.hooks.trustedInteraction({ kind: "advance" }).base_revision, "rev-8");
  world.hooks.applyRuntime(LATER, { frameMode: "worldline" });
  assert.equal(world.hooks.trustedInteraction({ kind: "advance" }), null, "a staged page waits to be shown");
  await world.close();
});

test("interaction ids are UUID version 4 from the platform's random source", async () => {
  const shell = await onWorld();
  const random = shell.window.crypto;
  const original = random.getRandomValues.bind(random);
  const rows = [
    [() => 0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"],
    [() => 0x00, "00000000-0000-4000-8000-000000000000"],
    [(index) => index, "00010203-0405-4607-8809-0a0b0c0d0e0f"],
  ];
  for (const [byte, expected] of rows) {
    random.getRandomValues = (bytes) => {
      bytes.forEach((_, index) => (bytes[index] = byte(index)));
      return bytes;
    };
    assert.equal(shell.hooks.trustedInteraction({ kind: "advance" }).interaction_id, expected);
  }
  random.getRandomValues = original;
  const first = shell.hooks.trustedInteraction({ kind: "advance" }).interaction_id;
  const second = shell.hooks.trustedInteraction({ kind: "advance" }).interaction_id;
  assert.match(first, UUID_V4);
  assert.notEqual(first, second, "the same action twice");
  await shell.close();
});

test("Submit clears the input after its turn, Advance keeps it, and a failed turn keeps it", async () => {
  const shell = await onWorld({ interact: () => LATER });
  const input = shell.byId("simulation-input");
  const type = (text) => {
    input.value = text;
    input.dispatchEvent(new shell.window.Event("input"));
  };
  const submit = async () => {
    shell.byId("simulation-form").dispatchEvent(new shell.window.Event("submit", { cancelable: true }));
    await shell.settle();
  };

  type("  Open the sluice.  ");
  assert.equal(shell.byId("simulation-submit").disabled, false);
  await submit();
  assert.deepEqual(
    [shell.state.busy, shell.state.busyLabel, shell.byId("operation-lock").hidden],
    [true, "Loading", false],
  );
  const [call] = plain(shell.native.calls);
  assert.equal(call.command, "interact");
  assert.deepEqual(withoutId(call.args.interaction), intervene("Open the sluice."));
  assert.equal(input.value, "  Open the sluice.  ", "kept until the new page is shown");
  await shell.advance(240);
  await shell.advance(1400);
  assert.deepEqual([shell.state.activeFrameRevision, shell.state.busy, input.value], ["rev-9", false, ""]);
  assert.equal(shell.byId("simulation-submit").disabled, true, "nothing left to submit");

  shell.native.handlers.interact = () => snapshot({ page: WORLD_PAGE, revision: "rev-10" });
  type("Let the gulls in.");
  shell.byId("advance-button").click();
  await shell.settle();
  await shell.advance(240);
  await shell.advance(1400);
  assert.equal(shell.native.calls.at(-1).args.interaction.kind, "advance");
  assert.deepEqual([shell.state.activeFrameRevision, input.value], ["rev-10", "Let the gulls in."]);

  shell.native.handlers.interact = () => {
    throw "Error: This interaction was already applied";
  };
  shell.native.calls.length = 0;
  await submit();
  assert.deepEqual(shell.native.commands(), ["interact", "runtime_state"]);
  assert.equal(shownToast(shell), "This interaction was already applied");
  assert.equal(input.value, "Let the gulls in.");
  await shell.close();
});

test("an action does nothing when there is nothing to submit, or while busy, staging or disconnected", async () => {
  const shell = await onWorld({ interact: () => new Promise(() => {}) });
  const input = shell.byId("simulation-input");
  const submit = async () => {
    shell.byId("simulation-form").dispatchEvent(new shell.window.Event("submit", { cancelable: true }));
    await shell.settle();
  };
  input.value = "   ";
  input.dispatchEvent(new shell.window.Event("input"));
  assert.equal(shell.byId("simulation-submit").disabled, true);
  await submit();
  input.value = "é".repeat(2001);
  await submit();
  assert.deepEqual(shell.native.calls, [], "blank, and over 2,000 code points");

  shell.hooks.applyRuntime(LATER, { frameMode: "worldline" });
  await shell.hooks.operate({ kind: "advance" });
  assert.deepEqual(shell.native.calls, [], "a staged page is being revealed");
  await shell.advance(240);
  await shell.advance(1400);

  shell.state.connected = false;
  await shell.hooks.operate({ kind: "advance" });
  assert.deepEqual(shell.native.calls, [], "not connected");
  shell.state.connected = true;

  shell.hooks.operate({ kind: "advance" });
  await shell.settle();
  await shell.hooks.operate({ kind: "advance" });
  assert.deepEqual(shell.native.commands(), ["interact"], "busy with the first");
  assert.equal(shownToast(shell), null);
  await shell.close();
});

test("a failed turn shows its sentence after a refresh and releases the lock", async () => {
  const stopped = (wall) => () => snapshot({ page: WORLD_PAGE, revision: "rev-8", connected: false, wall });
  const rows = [
    [
      "a gateway failure",
      () => Promise.reject("gateway error: Vercel AI Gateway is out of credits"),
      "Vercel AI Gateway is out of credits",
      false,
    ],
    ["an answer with a raised wall", stopped({ kind: "credits", message: "Out of credits." }), "Out of credits.", true],
    ["an answer not connected without a wall", stopped(null), "The Gateway connection stopped.", true],
    ["a failure without text", () => Promise.reject(""), "The turn did not complete. The current world is unchanged.", false],
  ];
  for (const [name, interact, sentence, blocked] of rows) {
    const shell = await onWorld({ interact });
    // After a wall went up the refresh sees it too.
    if (blocked) shell.native.current = interact();
    shell.byId("advance-button").click();
    await shell.settle();
    assert.deepEqual(shell.native.commands(), ["interact", "runtime_state"], name);
    assert.equal(shownToast(shell), sentence, name);
    assert.equal(shell.state.busy, false, name);
    assert.equal(!shell.byId("connection-wall").classList.contains("is-hidden"), blocked, name);
    assert.equal(shell.state.activeFrameRevision, "rev-8", name);
    await shell.close();
  }
});

test("a turn without an answer in 245 seconds sends cancel_turn and keeps the world", async () => {
  const shell = await onWorld({ interact: () => new Promise(() => {}) });
  shell.byId("advance-button").click();
  await shell.advance(244999);
  assert.deepEqual([shell.native.commands(), shell.state.busy], [["interact"], true]);
  await shell.advance(1);
  assert.deepEqual(shell.native.commands(), ["interact", "cancel_turn", "runtime_state"]);
  assert.equal(shownToast(shell), TIMED_OUT);
  assert.deepEqual([shell.state.busy, shell.state.activeFrameRevision], [false, "rev-8"]);
  await shell.close();
});

test("Reset during a turn drops the turn's answer without a toast and releases the lock once", async () => {
  const turn = deferred();
  const reset = deferred();
  const shell = await onWorld({ interact: () => turn.promise, reset_engine: () => reset.promise });
  const completions = () =>
    [...shell.posted["engine-frame"], ...shell.posted["engine-frame-next"]].filter(
      (entry) => entry.data.type === "vantrel:operation-complete",
    ).length;
  shell.byId("simulation-input").value = "Open the sluice.";
  shell.byId("advance-button").click();
  await shell.settle();
  const before = completions();

  shell.byId("reset-button").click();
  await shell.settle();
  assert.deepEqual(shell.native.commands(), ["interact", "reset_engine"]);
  assert.deepEqual([shell.state.busy, shell.state.busyLabel], [true, "Resetting engine"]);
  assert.equal(completions() - before, 1, "the world page hears the turn is over before Reset takes the lock");

  // The turn's late success is dropped: nothing of it is staged or applied.
  turn.resolve(LATER);
  await shell.settle();
  assert.deepEqual([shell.frames().staging, shell.state.revision, shell.state.busy], [null, "rev-8", true]);

  reset.resolve(RESET);
  await shell.settle();
  await shell.advance(240);
  assert.deepEqual(
    [shell.state.framePage, shell.state.busy, shell.byId("simulation-input").value, shell.byId("simulation-narrative").textContent],
    ["title", false, "", ""],
  );
  assert.equal(completions() - before, 2, "one release, by Reset");
  assert.equal(shownToast(shell), null);
  assert.deepEqual(shell.native.commands(), ["interact", "reset_engine"], "no refresh for the dropped turn");
  await shell.close();

  // The usual end of a cancelled turn: its refusal arrives after Reset.
  const refused = deferred();
  const again = await onWorld({ interact: () => refused.promise, reset_engine: () => RESET });
  again.byId("advance-button").click();
  await again.settle();
  again.byId("reset-button").click();
  await again.settle();
  await again.advance(240);
  refused.reject("Vantrel Engine could not preserve its local state: the turn was cancelled");
  await again.settle();
  assert.deepEqual([again.state.framePage, again.state.busy, shownToast(again)], ["title", false, null]);
  assert.deepEqual(again.native.commands(), ["interact", "reset_engine"]);
  await again.close();
});

test("Reset loads the title page afresh, drops a staged page and reports its own failure", async () => {
  const shell = await onTitle({ reset_engine: () => RESET });
  const before = shell.state.activeFrameToken;
  shell.byId("reset-button").click();
  await shell.settle();
  await shell.advance(240);
  assert.notEqual(shell.state.activeFrameToken, before, "the same title page, loaded again");
  assert.equal(shell.state.busy, false);
  await shell.close();

  const world = await onWorld({
    reset_engine: () => {
      throw "Error: Vantrel Engine is unavailable because packaged resources have not completed validation";
    },
  });
  world.hooks.applyRuntime(LATER, { frameMode: "worldline" });
  assert.notEqual(world.frames().staging, null);
  world.byId("reset-button").click();
  await world.settle();
  assert.equal(world.frames().staging, null);
  assert.deepEqual(world.native.commands(), ["reset_engine", "runtime_state"]);
  assert.equal(shownToast(world), "Vantrel Engine is unavailable because packaged resources have not completed validation");
  assert.deepEqual([world.state.busy, world.state.activeFrameRevision], [false, "rev-8"]);

  world.native.calls.length = 0;
  world.state.runtimeUnavailable = true;
  await world.hooks.resetEngine();
  assert.deepEqual(world.native.calls, [], "local state unavailable");
  await world.close();
});

test("the title page's world form starts an ignition through the active frame", async () => {
  const shell = await onTitle({ interact: () => WORLD });
  const active = shell.frames().active;
  await shell.deliverFrom(active, {
    type: "vantrel:interaction",
    interaction: titleSubmission({ value: "A lighthouse on a moving dune" }),
    transportToken: shell.state.activeFrameToken,
  });
  const [call] = plain(shell.native.calls);
  assert.deepEqual(withoutId(call.args.interaction), ignite("A lighthouse on a moving dune"));
  await shell.advance(240);
  await shell.advance(1400);
  assert.deepEqual([shell.state.framePage, shell.state.busy], ["world", false]);
  await shell.close();
});

// Only a title page the user can see may start an ignition: a staged page has
// not been shown yet, and a world page has no world form of the shell's. Each
// row's message carries its sender's own token and a valid submission. The
// message handler and the record's conversion both hold these guards, so the
// first and last rows fail only when a guard goes from both; the middle row
// passes the handler and is stopped by the conversion alone.
test("a world form message from a staged frame or a world page starts nothing", async () => {
  const stageTitle = (shell) =>
    shell.hooks.applyRuntime(snapshot({ page: TITLE_PAGE, revision: "rev-title-2" }), { frameMode: "worldline" });
  const rows = [
    ["from a title page staged while a title page shows", onTitle, stageTitle, (frames) => frames.staging],
    ["from the title page on display while another is staged", onTitle, stageTitle, (frames) => frames.active],
    ["from the active frame showing a world page", onWorld, () => {}, (frames) => frames.active],
  ];
  for (const [name, open, prepare, senderOf] of rows) {
    const shell = await open({ interact: () => WORLD });
    prepare(shell);
    const frames = shell.frames();
    const sender = senderOf(frames);
    const transportToken = sender === frames.staging ? shell.state.stagingFrameToken : shell.state.activeFrameToken;
    assert.notEqual(transportToken, "", name);
    await shell.deliverFrom(sender, { type: "vantrel:interaction", interaction: titleSubmission(), transportToken });
    assert.deepEqual([shell.native.commands(), shell.state.busy], [[], false], name);
    await shell.close();
  }
});
