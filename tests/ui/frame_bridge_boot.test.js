"use strict";
// Booting the frame bridge: which pages it boots on, what it sends, in what
// order, and what it changes in the page.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFrame, edited, TITLE_PAGE, WORLD_PAGE, TOKEN } = require("./frame_harness");

// Runs everything the bridge could still schedule: frames and timers.
function settle(frame) {
  for (let i = 0; i < 4; i += 1) frame.clock.frame();
  frame.clock.advance(10000);
}

test("a title page boots: ready and its help anchor at once, painted two frames later", async () => {
  const frame = await openFrame(TITLE_PAGE);
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor"]);
  assert.deepEqual(frame.messagesOf("vantrel:title-help-anchor")[0].anchor, { right: 600, top: 310, height: 46 });

  frame.clock.frame();
  assert.equal(frame.document.activeElement, frame.document.querySelector("#world"));
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor"]);
  frame.clock.frame();
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor", "vantrel:painted"]);

  for (const { data, targetOrigin } of frame.sent) {
    assert.equal(targetOrigin, "*");
    assert.equal(data.transportToken, TOKEN);
  }
  // The token left the tree with the bridge's own element.
  assert.equal(frame.document.querySelectorAll("script").length, 0);
  assert.ok(!frame.document.documentElement.outerHTML.includes(TOKEN));
  frame.close();
});

test("out of view a page leaves no animation frame asked for, and asks again once back in view", async () => {
  const frame = await openFrame(TITLE_PAGE);
  assert.ok(frame.clock.frameQueue.length > 0);

  frame.view.set(false);
  assert.equal(frame.clock.frameQueue.length, 0);
  frame.window.dispatchEvent(new frame.window.Event("resize"));
  assert.equal(frame.clock.frameQueue.length, 0);
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor"]);

  frame.view.set(true);
  frame.clock.frame();
  assert.equal(frame.document.activeElement, frame.document.querySelector("#world"));
  frame.clock.frame();
  assert.deepEqual(frame.sentTypes(), [
    "vantrel:ready",
    "vantrel:title-help-anchor",
    "vantrel:title-help-anchor",
    "vantrel:painted",
  ]);
  frame.close();
});

test("the title page's wordmark becomes one phased letter per character", async () => {
  const frame = await openFrame(TITLE_PAGE);
  const heading = frame.document.querySelector("h1#vantrel-engine-title");
  assert.equal(heading.getAttribute("aria-label"), "Vantrel Engine");
  assert.equal(heading.getAttribute("data-vantrel-wave-ready"), "true");
  // A line may break only between the words: each word's letters share a
  // wrapper that does not wrap, and the space between them wraps as plain text.
  assert.deepEqual(Array.from(heading.childNodes, (node) => [node.textContent, node.style.whiteSpace]),
    [["Vantrel", "nowrap"], [" ", "normal"], ["Engine", "nowrap"]]);
  const letters = Array.from(heading.querySelectorAll("span.wordmark-letter"));
  assert.equal(letters.map((letter) => letter.textContent).join(""), "Vantrel Engine");
  letters.forEach((letter, index) => {
    assert.equal(letter.className, "wordmark-letter");
    assert.equal(letter.getAttribute("aria-hidden"), "true");
    assert.equal(letter.style.getPropertyValue("--vantrel-letter-phase"), String(index));
  });
  frame.close();
});

test("the help anchor follows a resize on the next frame", async () => {
  const frame = await openFrame(TITLE_PAGE);
  frame.buttonBox.right = 420;
  frame.buttonBox.top = 512;
  frame.window.dispatchEvent(new frame.window.Event("resize"));
  frame.window.dispatchEvent(new frame.window.Event("resize"));
  assert.equal(frame.messagesOf("vantrel:title-help-anchor").length, 1);
  frame.clock.frame();
  const anchors = frame.messagesOf("vantrel:title-help-anchor");
  assert.deepEqual(anchors[anchors.length - 1].anchor, { right: 420, top: 512, height: 46 });
  frame.close();
});

test("a title page boots with any token, even none; its messages carry what it read", async () => {
  const rows = [
    { name: "no token attribute", token: null, carried: "" },
    { name: "an empty token", token: "", carried: "" },
    { name: "a token that is not hex", token: "not-a-token", carried: "not-a-token" },
  ];
  for (const row of rows) {
    const frame = await openFrame(TITLE_PAGE, { token: row.token });
    assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor"], row.name);
    assert.equal(frame.sent[0].data.transportToken, row.carried, row.name);
    frame.close();
  }
});

test("a world page with a well-formed token boots and hides its ledgers", async () => {
  const frame = await openFrame(WORLD_PAGE);
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready"]);
  settle(frame);
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:painted"]);
  for (const selector of ["#world-state", "#world-charter"]) {
    const ledger = frame.document.querySelector(selector);
    assert.equal(ledger.hidden, true, selector);
    assert.equal(ledger.getAttribute("aria-hidden"), "true", selector);
  }
  frame.close();
});

test("a page failing its identity or world page check sends nothing at all", async () => {
  const rows = [
    { name: "world page without a token", page: WORLD_PAGE, token: null },
    { name: "world page with an empty token", page: WORLD_PAGE, token: "" },
    { name: "world page with 47 hex digits", page: WORLD_PAGE, token: TOKEN.slice(1) },
    { name: "world page with 49 hex digits", page: WORLD_PAGE, token: `${TOKEN}0` },
    { name: "world page with upper-case hex", page: WORLD_PAGE, token: TOKEN.toUpperCase() },
    { name: "world page with a non-hex digit", page: WORLD_PAGE, token: `g${TOKEN.slice(1)}` },
    {
      name: "world page with two scenes",
      page: edited(WORLD_PAGE, [['<section class="narration">', '<div class="scene"></div><section class="narration">']]),
    },
    {
      name: "world page whose scene is not a division",
      page: edited(WORLD_PAGE, [['<div class="scene">', '<span class="scene">']]),
    },
    {
      name: "world page without its charter section",
      page: edited(WORLD_PAGE, [['id="world-charter"', 'id="world-charter-gone"']]),
    },
    {
      name: "world page with a second state ledger",
      page: edited(WORLD_PAGE, [["</body>", '<section id="world-state" data-vantrel-state></section></body>']]),
    },
    {
      name: "world page with two field styles",
      page: edited(WORLD_PAGE, [["</head>", "<style data-vantrel-field></style><style data-vantrel-field></style></head>"]]),
    },
    {
      name: "page of another application",
      page: edited(TITLE_PAGE, [['data-vantrel-app="vantrel-engine"', 'data-vantrel-app="other"']]),
    },
    {
      name: "page of an unknown version",
      page: edited(TITLE_PAGE, [['data-vantrel-version="2"', 'data-vantrel-version="3"']]),
    },
    {
      name: "page of an unknown kind",
      page: edited(TITLE_PAGE, [['data-vantrel-page="title"', 'data-vantrel-page="menu"']]),
    },
  ];
  for (const row of rows) {
    const token = row.token === undefined ? TOKEN : row.token;
    const frame = await openFrame(row.page, { token });
    settle(frame);
    // Not booted means not listening either.
    frame.deliver({ type: "vantrel:operation-start", transportToken: token ?? "" });
    assert.deepEqual(frame.sentTypes(), [], row.name);
    assert.equal(frame.document.documentElement.classList.contains("vantrel-engine-busy"), false, row.name);
    frame.close();
  }
});

test("a world page with one field style and a version 1 root still boots", async () => {
  const rows = [
    { name: "one field style", page: edited(WORLD_PAGE, [["</head>", "<style data-vantrel-field></style></head>"]]) },
    { name: "version 1 root", page: edited(WORLD_PAGE, [['data-vantrel-version="2"', 'data-vantrel-version="1"']]) },
  ];
  for (const row of rows) {
    const frame = await openFrame(row.page);
    assert.deepEqual(frame.sentTypes(), ["vantrel:ready"], row.name);
    frame.close();
  }
});

test("a second copy of the bridge in the same document does nothing", async () => {
  const frame = await openFrame(TITLE_PAGE, { copies: 2 });
  settle(frame);
  assert.deepEqual(frame.sentTypes(), ["vantrel:ready", "vantrel:title-help-anchor", "vantrel:painted"]);
  // The first removed its element; the second returned before touching anything.
  const scripts = frame.document.querySelectorAll("script[data-vantrel-transport]");
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0].hasAttribute("data-vantrel-token"), false);
  assert.equal(frame.document.querySelectorAll("style[data-vantrel-trusted-motion]").length, 1);
  assert.equal(frame.document.querySelectorAll(".wordmark-letter").length, "Vantrel Engine".length);
  frame.close();
});
