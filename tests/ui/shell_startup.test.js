"use strict";
// Start-up: the engine mark is loaded and checked first, then bootstrap runs
// under the busy lock; any failure blocks the engine behind a local state wall.

const test = require("node:test");
const assert = require("node:assert/strict");
const { ENGINE_LOGO } = require("./frame_harness");
const { FakeNative, openShell, snapshot } = require("./shell_harness");

const ENVELOPE = "Vantrel Engine’s identity mark has an invalid asset envelope.";

function wallOf(shell) {
  return {
    booted: shell.state.booted,
    connected: shell.state.connected,
    runtimeUnavailable: shell.state.runtimeUnavailable,
    kind: shell.state.wall && shell.state.wall.kind,
    message: shell.state.wall && shell.state.wall.message,
    shown: shell.byId("connection-error").textContent,
    wallHidden: shell.byId("connection-wall").classList.contains("is-hidden"),
  };
}

const blockedWith = (message) => ({
  booted: true,
  connected: false,
  runtimeUnavailable: true,
  kind: "local_state",
  message,
  shown: message,
  wallHidden: false,
});

test("an engine mark that fails its checks stops start-up before bootstrap", async () => {
  const rows = [
    ["a response that is not OK", { ok: false }, "Vantrel Engine could not load its signed identity mark."],
    ["another type", { type: "image/jpeg" }, ENVELOPE],
    ["an empty body", { bytes: Buffer.alloc(0) }, ENVELOPE],
    ["one byte over 512 KiB", { bytes: Buffer.alloc(524289) }, ENVELOPE],
    ["not 512 by 512", { size: [512, 511] }, "Vantrel Engine’s identity mark has unexpected dimensions."],
  ];
  for (const [name, logo, sentence] of rows) {
    const native = new FakeNative();
    const shell = await openShell({ native, logo });
    await shell.settle();
    assert.deepEqual(wallOf(shell), blockedWith(sentence), name);
    assert.deepEqual(native.calls, [], name);
    assert.deepEqual(shell.objectAddresses.revoked, shell.objectAddresses.created.map((entry) => entry.address), name);
    await shell.close();
  }
});

test("a mark of exactly 512 KiB is loaded the way the shell asks for it, and bootstrap follows", async () => {
  const bytes = Buffer.concat([ENGINE_LOGO, Buffer.alloc(524288 - ENGINE_LOGO.length)]);
  const native = new FakeNative();
  const shell = await openShell({ native, logo: { bytes } });
  await shell.started();
  assert.deepEqual(
    shell.fetches.map((entry) => [entry.address, entry.init.cache, entry.init.credentials]),
    [["https://tauri.localhost/assets/vantrel-engine-logo.png", "force-cache", "same-origin"]],
  );
  assert.deepEqual(shell.objectAddresses.revoked, ["blob:shell/1"]);
  assert.deepEqual(native.commands(), ["bootstrap", "list_models"], "the model lists follow the first page");
  assert.deepEqual(
    [shell.state.booted, shell.state.connected, shell.state.runtimeUnavailable, shell.state.busy],
    [true, true, false, false],
  );
  assert.equal(shell.byId("connection-wall").classList.contains("is-hidden"), true);
  await shell.deliverFrom(shell.frames().active, { type: "vantrel:ready", transportToken: shell.state.activeFrameToken });
  const [asset] = shell.takePosted(shell.frames().active).filter((message) => message.type === "vantrel:trusted-asset");
  assert.deepEqual(Buffer.from(asset.bytes), bytes);
  await shell.close();
});

test("a failed bootstrap blocks the engine with its cleaned sentence and releases the busy lock", async () => {
  const rows = [
    [
      "a refusal of the command",
      () => {
        throw "Error: Vantrel Engine could not preserve its local state: disk full";
      },
      "Vantrel Engine could not preserve its local state: disk full",
    ],
    ["a page the shell cannot secure", () => JSON.stringify({ ...JSON.parse(snapshot()), rendered_index_html: null }), "Vantrel Engine’s trusted page transport is missing."],
  ];
  for (const [name, bootstrap, sentence] of rows) {
    const native = new FakeNative({ bootstrap });
    const shell = await openShell({ native });
    await shell.started();
    assert.deepEqual(wallOf(shell), blockedWith(sentence), name);
    assert.equal(shell.state.busy, false, name);
    assert.equal(shell.byId("app-shell").hasAttribute("inert"), true, name);
    assert.equal(shell.frames().active.hasAttribute("srcdoc"), false, name);
    await shell.close();
  }
});

test("start-up holds the busy lock as Starting engine until the first page is shown", async () => {
  const shell = await openShell();
  await shell.settle();
  assert.deepEqual([shell.state.busy, shell.state.busyLabel], [true, "Starting engine"]);
  assert.equal(shell.byId("app-shell").getAttribute("aria-busy"), "true");
  await shell.advance(240);
  assert.equal(shell.state.busy, false);
  await shell.close();
});
