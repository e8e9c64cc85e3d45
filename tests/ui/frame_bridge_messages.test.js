"use strict";
// The frame side of the message protocol: which shell messages the bridge takes,
// the busy state they set, and the engine mark they hydrate.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFrame, edited, TITLE_PAGE, WORLD_PAGE, ENGINE_LOGO, TOKEN } = require("./frame_harness");

const OTHER_TOKEN = "fedcba9876543210fedcba9876543210fedcba9876543210";
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

const isBusy = (frame) => frame.document.documentElement.classList.contains("vantrel-engine-busy");

test("only the parent window with this document's token is heard", async () => {
  const ignored = [
    {
      name: "another document's token",
      send: (f) => f.deliver({ type: "vantrel:operation-start", transportToken: OTHER_TOKEN }),
    },
    { name: "no token", send: (f) => f.deliver({ type: "vantrel:operation-start" }) },
    { name: "an empty token", send: (f) => f.deliver({ type: "vantrel:operation-start", transportToken: "" }) },
    {
      name: "the frame's own window",
      send: (f) => f.deliver({ type: "vantrel:operation-start", transportToken: TOKEN }, f.window),
    },
    {
      name: "another window",
      send: (f) => f.deliver({ type: "vantrel:operation-start", transportToken: TOKEN }, { postMessage() {} }),
    },
    { name: "no source", send: (f) => f.deliver({ type: "vantrel:operation-start", transportToken: TOKEN }, null) },
    { name: "data that is not an object", send: (f) => f.deliver("vantrel:operation-start") },
    { name: "null data", send: (f) => f.deliver(null) },
    { name: "a type of no meaning here", send: (f) => f.deliver({ type: "vantrel:ready", transportToken: TOKEN }) },
  ];
  for (const page of [TITLE_PAGE, WORLD_PAGE]) {
    // An ignored message changes nothing, so one frame hears them all.
    const frame = await openFrame(page);
    const sentBefore = frame.sentTypes();
    for (const row of ignored) {
      row.send(frame);
      assert.equal(isBusy(frame), false, row.name);
    }
    frame.deliver({ type: "vantrel:operation-start", transportToken: TOKEN });
    assert.equal(isBusy(frame), true, "the shell with this token");
    // The bridge never answers the shell.
    assert.deepEqual(frame.sentTypes(), sentBefore);
    frame.close();
  }
});

test("busy notifications toggle the busy state and leave a page's own aria-busy alone", async () => {
  const page = edited(TITLE_PAGE, [['data-vantrel-page="title"', 'data-vantrel-page="title" aria-busy="true"']]);
  const frame = await openFrame(page);
  const root = frame.document.documentElement;
  const controls = Array.from(frame.document.querySelectorAll("#world-form input, #world-form button"));

  frame.deliver({ type: "vantrel:operation-complete", transportToken: TOKEN });
  assert.equal(root.getAttribute("aria-busy"), "true", "the page's own value stays");

  frame.deliver({ type: "vantrel:operation-start", transportToken: TOKEN });
  assert.equal(isBusy(frame), true);
  assert.equal(root.getAttribute("data-vantrel-trusted-busy"), "engine");
  assert.ok(controls.every((control) => control.disabled));

  frame.deliver({ type: "vantrel:operation-complete", transportToken: TOKEN });
  assert.equal(isBusy(frame), false);
  assert.equal(root.hasAttribute("aria-busy"), false);
  assert.equal(root.hasAttribute("data-vantrel-trusted-busy"), false);
  assert.ok(controls.every((control) => !control.disabled));
  frame.close();
});

function pngBytes(window, length) {
  const bytes = new window.Uint8Array(length);
  bytes.set(PNG_SIGNATURE.slice(0, length));
  return bytes;
}

function logoMessage(bytes, extra = {}) {
  return { type: "vantrel:trusted-asset", asset: "vantrel-engine-logo", bytes, transportToken: TOKEN, ...extra };
}

test("the engine mark is taken only as a bounded PNG for the one placeholder of a title page", async () => {
  const rows = [
    { name: "the shipped mark", accepted: true, bytes: (w) => new w.Uint8Array(ENGINE_LOGO) },
    { name: "exactly 163,840 bytes", accepted: true, bytes: (w) => pngBytes(w, 163840) },
    { name: "163,841 bytes", bytes: (w) => pngBytes(w, 163841) },
    { name: "no bytes", bytes: (w) => new w.Uint8Array(0) },
    {
      name: "a wrong signature",
      bytes: (w) => {
        const bytes = new w.Uint8Array(ENGINE_LOGO);
        bytes[1] = 0x51;
        return bytes;
      },
    },
    { name: "bytes that are not an 8-bit array", bytes: () => Array.from(ENGINE_LOGO) },
    { name: "16-bit values", bytes: (w) => new w.Uint16Array(ENGINE_LOGO) },
    { name: "another asset", bytes: (w) => new w.Uint8Array(ENGINE_LOGO), extra: { asset: "vantrel-shell-logo" } },
    { name: "a world page", page: WORLD_PAGE, bytes: (w) => new w.Uint8Array(ENGINE_LOGO) },
    {
      name: "two placeholders",
      page: edited(TITLE_PAGE, [
        ["</main>", '<span data-vantrel-trusted-asset="vantrel-engine-logo"></span></main>'],
      ]),
      bytes: (w) => new w.Uint8Array(ENGINE_LOGO),
    },
  ];
  for (const row of rows.filter((candidate) => candidate.accepted || candidate.page)) {
    const frame = await openFrame(row.page || TITLE_PAGE);
    frame.deliver(logoMessage(row.bytes(frame.window), row.extra));
    assert.equal(frame.images.length, row.accepted ? 1 : 0, row.name);
    assert.equal(frame.objectAddresses.created.length, row.accepted ? 1 : 0, row.name);
    frame.close();
  }
  // A refused mark changes nothing, so the other refusals share one title page.
  const frame = await openFrame(TITLE_PAGE);
  for (const row of rows.filter((candidate) => !candidate.accepted && !candidate.page)) {
    frame.deliver(logoMessage(row.bytes(frame.window), row.extra));
    assert.equal(frame.images.length, 0, row.name);
    assert.equal(frame.objectAddresses.created.length, 0, row.name);
  }
  frame.close();
});

test("the mark replaces its placeholder only when it loads at 512 by 512", async () => {
  const rows = [
    { name: "512 by 512", size: [512, 512], shown: true },
    { name: "511 by 512", size: [511, 512], shown: false },
    { name: "512 by 1024", size: [512, 1024], shown: false },
    { name: "a load error", size: null, shown: false },
  ];
  for (const row of rows) {
    const frame = await openFrame(TITLE_PAGE);
    frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
    const [image] = frame.images;
    const [{ address, blob }] = frame.objectAddresses.created;
    assert.equal(blob.type, "image/png", row.name);
    assert.equal(blob.size, ENGINE_LOGO.length, row.name);
    assert.equal(image.src, address, row.name);
    frame.finishImage(image, row.size);

    const placeholder = frame.document.querySelector('span[data-vantrel-trusted-asset="vantrel-engine-logo"]');
    assert.equal(placeholder === null, row.shown, row.name);
    assert.equal(image.isConnected, row.shown, row.name);
    assert.deepEqual(frame.objectAddresses.revoked, row.shown ? [] : [address], row.name);
    frame.close();
  }
});

test("a shown mark has its attributes, and later marks are ignored", async () => {
  const frame = await openFrame(TITLE_PAGE);
  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  frame.finishImage(frame.images[0], [512, 512]);
  const image = frame.document.querySelector("img");
  assert.deepEqual(
    Object.fromEntries(Array.from(image.attributes, (attribute) => [attribute.name, attribute.value])),
    {
      class: "vantrel-engine-logo",
      "data-vantrel-trusted-asset": "vantrel-engine-logo",
      alt: "",
      "aria-hidden": "true",
      draggable: "false",
      decoding: "async",
      src: frame.objectAddresses.created[0].address,
    },
  );

  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  assert.equal(frame.images.length, 1);
  assert.equal(frame.objectAddresses.created.length, 1);
  frame.close();
});

test("a mark that failed to load leaves room for a later one", async () => {
  const frame = await openFrame(TITLE_PAGE);
  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  frame.finishImage(frame.images[0], null);
  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  frame.finishImage(frame.images[1], [512, 512]);
  assert.equal(frame.images[1].isConnected, true);
  frame.close();
});

test("of two marks in flight only the first to load is shown", async () => {
  const frame = await openFrame(TITLE_PAGE);
  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  frame.deliver(logoMessage(new frame.window.Uint8Array(ENGINE_LOGO)));
  const [first, second] = frame.images;
  frame.finishImage(second, [512, 512]);
  frame.finishImage(first, [512, 512]);
  assert.equal(second.isConnected, true);
  assert.equal(first.isConnected, false);
  assert.deepEqual(frame.objectAddresses.revoked, [frame.objectAddresses.created[0].address]);
  frame.close();
});
