"use strict";
// The shell's own securing of each display page before it reaches a frame: a
// fresh transport token and frame policy, the page's identity and shape, and
// the removals (narration, scene panels, legacy chrome, retired gear work).

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { edited } = require("./frame_harness");
const { openShell, securingVerdict, TITLE_PAGE, WORLD_PAGE, displayPage } = require("./shell_harness");

const LEGACY_PAGE = fs.readFileSync(
  path.join(__dirname, "..", "fixtures", "world_page", "legacy_running_world.html"),
  "utf8",
);
const SCENE = '<div class="scene">';
const NARRATION = '<section class="narration">';
const NARRATION_TEXT =
  "The tide climbs past the causeway stones and the eel traps come up lighter than the week before.";
const LEGACY_SCENE = '<div class="tree" style="left: 18%"></div>';

const TRANSPORT = "Vantrel Engine’s trusted page transport is missing.";
const IDENTITY = "Vantrel Engine’s current page has an invalid product identity.";
const RESOURCE = "Vantrel Engine’s generated page contains an untrusted resource element.";
const TITLE_MARK = "Vantrel Engine’s opening page is missing its trusted mark.";
const WORLD_ASSET = "Vantrel Engine’s world page cannot request a bundled asset.";
const IGNITION = "Vantrel Engine’s opening page is missing its exact ignition control.";
const OPENING_CONTROL = "Vantrel Engine’s opening control changed outside the trusted contract.";
const WORLD_ONLY = "Vantrel Engine’s opening page contains world-only state.";
const FIELD = "Vantrel Engine’s running world is missing its field or ledger.";
const CONTROL = "Vantrel Engine’s running world contains an untrusted input control.";
const NARRATION_SHAPE = "Vantrel Engine’s running world is missing its exact narration.";
const NARRATION_BOUNDS = "Vantrel Engine’s running world narration is outside the trusted contract.";
const SCENE_ONLY = "Vantrel Engine’s visible authored world must remain inside its scene.";
const LEGACY_CHOICES = "Vantrel Engine’s legacy world is missing its three historical choices.";
const LEGACY_CONTRACT = "Vantrel Engine’s legacy world is outside the trusted contract.";
const MISREAD = "Vantrel Engine’s generated page contains a template, noscript or foreign style element.";
const READ_BACK = "Vantrel Engine’s secured page would not reach its frame as it was checked.";
const PRECONNECT = '<link rel="preconnect" href="https://example.com">';

let shell;
test.before(async () => {
  shell = await openShell();
});
test.after(() => shell.close());

const display = (page) => displayPage(page, { token: null });
const world = (replacements) => display(edited(WORLD_PAGE, replacements));
const inScene = (markup) => world([[SCENE, SCENE + markup]]);
const title = (replacements) => display(edited(TITLE_PAGE, replacements));
const legacy = (replacements) => display(edited(LEGACY_PAGE, replacements));

const verdict = (page) => securingVerdict(shell, page);

function parse(html) {
  return new shell.window.DOMParser().parseFromString(html, "text/html");
}

function expectRows(rows) {
  for (const [name, page, expected] of rows) assert.equal(verdict(page), expected, name);
}

test("the transport marker must be there exactly as the native side writes it", () => {
  const bridge = display(WORLD_PAGE);
  expectRows([
    ["the display page", bridge, "accepted"],
    ["the stored page without the bridge", WORLD_PAGE, TRANSPORT],
    ["upper-case tag", bridge.replace("<script data-vantrel-transport>", "<SCRIPT data-vantrel-transport>"), TRANSPORT],
    ["upper-case attribute", bridge.replace("data-vantrel-transport>", "DATA-VANTREL-TRANSPORT>"), TRANSPORT],
    ["an empty value", bridge.replace("data-vantrel-transport>", 'data-vantrel-transport="">'), TRANSPORT],
    ["another attribute first", bridge.replace("<script data-vantrel-transport>", '<script nonce="x" data-vantrel-transport>'), TRANSPORT],
    ["another attribute after", bridge.replace("data-vantrel-transport>", 'data-vantrel-transport nonce="x">'), TRANSPORT],
    ["two blanks", bridge.replace("<script data-vantrel-transport>", "<script  data-vantrel-transport>"), TRANSPORT],
  ]);
});

test("identity, resources and the trusted mark", () => {
  expectRows([
    ["another product", world([['data-vantrel-app="vantrel-engine"', 'data-vantrel-app="vantrel"']]), IDENTITY],
    ["version 3", world([['data-vantrel-version="2"', 'data-vantrel-version="3"']]), IDENTITY],
    ["another page kind", world([['data-vantrel-page="world"', 'data-vantrel-page="map"']]), IDENTITY],
    ["no page kind", world([[' data-vantrel-page="world"', ""]]), IDENTITY],
    ["an img in a world page", inScene('<img alt="">'), RESOURCE],
    ["an svg in a world page", inScene("<svg></svg>"), RESOURCE],
    ["an a in a world page", inScene("<a>shore</a>"), RESOURCE],
    ["an img in the title page", title([["<h1", '<img alt=""><h1']]), RESOURCE],
    ["a video in the title page's head", title([["</head>", "<video></video></head>"]]), RESOURCE],
    // The frame's policies do not stop these, so the securing refuses them itself.
    ["a preconnect link in a world page", world([["</head>", '<link rel="preconnect" href="https://example.com"></head>']]), RESOURCE],
    ["a style sheet link in the title page's body", title([["<h1", '<link rel="stylesheet" href="https://example.com/s.css"><h1']]), RESOURCE],
    ["a base in a world page", world([["</head>", '<base href="https://example.com/"></head>']]), RESOURCE],
    ["a base in a legacy page's scene", legacy([[LEGACY_SCENE, `<base target="_top">${LEGACY_SCENE}`]]), RESOURCE],
    ["a refresh meta in a world page", world([["</head>", '<meta http-equiv="refresh" content="0; url=https://example.com/"></head>']]), RESOURCE],
    ["a policy meta in upper case in the title page", title([["</head>", '<META HTTP-EQUIV="Content-Security-Policy" CONTENT="img-src *"></head>']]), RESOURCE],
    ["an http-equiv meta without a value", world([["</head>", "<meta http-equiv></head>"]]), RESOURCE],
    ["plain metadata without http-equiv", world([["</head>", '<meta name="description" content="A tidal reach"></head>']]), "accepted"],
    ["a title page without its mark", title([[' data-vantrel-trusted-asset="vantrel-engine-logo"', ""]]), TITLE_MARK],
    [
      "a title page with two marks",
      title([["<h1", '<span data-vantrel-trusted-asset="vantrel-engine-logo"></span><h1']]),
      TITLE_MARK,
    ],
    ["a world page asking for the mark", inScene('<span data-vantrel-trusted-asset="vantrel-engine-logo"></span>'), WORLD_ASSET],
  ]);
});

// The securing reads a page with a parser that runs no scripts and makes no
// shadow roots, and the frame reads the securing's serialisation again with
// one that does both: these elements read differently there, and the native
// checks refuse each, so no page the native side shows has one.
test("templates, noscript and style inside foreign content are refused", () => {
  expectRows([
    ["a declarative shadow root in the scene", inScene(`<template shadowrootmode="open">${PRECONNECT}</template>`), MISREAD],
    ["a template in the title page's head", title([["</head>", "<template></template></head>"]]), MISREAD],
    ["style text in a noscript in the head", world([["</head>", `<noscript><style></noscript>${PRECONNECT}</style></noscript></head>`]]), MISREAD],
    ["a noscript in a legacy page's scene", legacy([[LEGACY_SCENE, `<noscript>${LEGACY_SCENE}</noscript>`]]), MISREAD],
    ["style text inside MathML", inScene(`<math><mtext><table><mglyph><style><b>${PRECONNECT}</b></style></mglyph></table></mtext></math>`), MISREAD],
    ["a MathML style", inScene("<math><style>b { color: red }</style></math>"), MISREAD],
    ["MathML without a style", inScene("<math><mi>x</mi><mo>=</mo><mn>1</mn></math>"), "accepted"],
    ["a style sheet in the head", world([["</head>", "<style>.heron { left: 4% }</style></head>"]]), "accepted"],
  ]);
});

test("a page is handed on only when its serialisation reads back as the tree that was checked", () => {
  // Raw text inside an HTML element that the serialisation puts back into
  // MathML, where it is read as markup.
  const reread = (rawText, markup) =>
    inScene(`<math><mtext><table><mglyph><${rawText}><b>${markup}</b></${rawText}></mglyph></table></mtext></math>`);
  const deep = `${"<div>".repeat(1000)}tide${"</div>".repeat(1000)}`;
  expectRows([
    ["a preconnect link in xmp text", reread("xmp", PRECONNECT), READ_BACK],
    ["an image in noembed text", reread("noembed", '<img src="https://example.com/i.png">'), READ_BACK],
    ["the same raw text outside MathML", inScene(`<xmp><b>${PRECONNECT}</b></xmp>`), "accepted"],
    // What the serialiser loses without creating markup.
    ["a pre and a listing opening with line breaks", inScene("<pre>\n\n\nsalt</pre><listing>\n\n</listing>"), "accepted"],
    [
      "carriage returns from character references",
      inScene('<span title="a&#13;b&#x0D;&#10;c">d&#13;e&#13;\nf</span><pre>&#13;</pre>'),
      "accepted",
    ],
    ["a scene nested a thousand deep", inScene(deep), "accepted"],
  ]);
});

test("the read-back comparison: node types, names, namespaces, attributes in order and character data", () => {
  const MATHML = "http://www.w3.org/1998/Math/MathML";
  const rows = [
    ["the same tree", '<p class="a" id="b">x<!--c--></p>', "", '<p class="a" id="b">x<!--c--></p>', true],
    ["another element", "<p>x</p>", "", "<div>x</div>", false],
    [
      "the same name in another namespace",
      "<p>x</p>",
      (doc) => doc.querySelector("p").replaceWith(doc.createElementNS(MATHML, "p")),
      "<p></p>",
      false,
    ],
    ["attributes in another order", '<p a="1" b="2"></p>', "", '<p b="2" a="1"></p>', false],
    ["another attribute value", '<p a="1"></p>', "", '<p a="2"></p>', false],
    ["an attribute more", "<p></p>", "", '<p a=""></p>', false],
    ["another text", "<p>x</p>", "", "<p>y</p>", false],
    ["another comment", "<p><!--x--></p>", "", "<p><!--y--></p>", false],
    ["a comment for a text", "<p><!--x--></p>", "", "<p>x</p>", false],
    ["the same elements nested otherwise", "<div><i></i></div><b></b>", "", "<div><i></i><b></b></div>", false],
    ["a child more", "<p></p>", "", "<p><i></i></p>", false],
    ["a child fewer", "<p>x</p>", "", "<p></p>", false],
    ["a node more at the end", "<p>a</p>", "", "<p>a</p><p>b</p>", false],
    ["a node fewer at the end", "<p>a</p><p>b</p>", "", "<p>a</p>", false],
    ["texts side by side read as one", "<p>ab</p>", (doc) => doc.querySelector("p").firstChild.splitText(1), "<p>ab</p>", true],
    ["carriage returns read back as line feeds", '<p title="a&#13;b">c&#13;&#10;d&#13;</p>', "", '<p title="a\nb">c\nd\n</p>', true],
    ["a carriage return kept", "<p>a&#13;b</p>", "", "<p>a&#13;b</p>", false],
    ["the opening line feed of a pre dropped", "<pre>\n\nx</pre>", "", "<pre>x</pre>", true],
    ["a pre of one line feed read back empty", "<pre>\n\n</pre>", "", "<pre></pre>", true],
    ["a second opening line feed kept", "<pre>\n\n\nx</pre>", "", "<pre>x</pre>", false],
    ["a later line feed of a pre kept", "<pre>x<b></b>\ny</pre>", "", "<pre>x<b></b>y</pre>", false],
    ["the opening line feed of a div kept", "<div>&#10;x</div>", "", "<div>x</div>", false],
  ];
  for (const [name, checked, edit, rereadMarkup, same] of rows) {
    const doc = parse(`<!doctype html><body>${checked}`);
    if (edit) edit(doc);
    assert.equal(shell.hooks.readsBackAs(doc.documentElement, `<!doctype html><body>${rereadMarkup}`), same, name);
  }
});

test("the title page keeps its exact ignition control", () => {
  expectRows([
    ["the built-in title page", display(TITLE_PAGE), "accepted"],
    ["a second world form", title([["</main>", '<form id="world-form"></form></main>']]), IGNITION],
    ["the input renamed", title([['name="world"', 'name="place"']]), IGNITION],
    ["the input outside the world shell", title([['<div class="world-shell">', '<div class="world-row">']]), IGNITION],
    ["the button no longer a submit button", title([['type="submit"', 'type="button"']]), IGNITION],
    ["the input lost required", title([[" required", ""]]), OPENING_CONTROL],
    ["a maximum length of 1999", title([['maxlength="2000"', 'maxlength="1999"']]), OPENING_CONTROL],
    ["another button text", title([[">Ignite<", ">Begin<"]]), OPENING_CONTROL],
    ["a scene on the title page", title([["</main>", '<div class="scene"></div></main>']]), WORLD_ONLY],
    ["a ledger on the title page", title([["</main>", "<span data-vantrel-state></span></main>"]]), WORLD_ONLY],
    ["a legacy option on the title page", title([["</main>", "<span data-vantrel-option></span></main>"]]), WORLD_ONLY],
  ]);
});

test("a version 2 world page keeps its regions, narration and visible world inside the scene", () => {
  const emoji = "\u{1F30A}";
  expectRows([
    ["the world page", display(WORLD_PAGE), "accepted"],
    ["no scene", world([['class="scene"', 'class="field"']]), FIELD],
    ["two scenes", inScene('<div class="scene"></div>'), FIELD],
    ["no charter", world([["data-vantrel-charter>", ">"]]), FIELD],
    ["a ledger with another id", world([['id="world-state"', 'id="world-status"']]), FIELD],
    ["a button in the scene", inScene("<button>go</button>"), CONTROL],
    ["a tabindex in the scene", inScene('<span tabindex="0"></span>'), CONTROL],
    ["the retired options", inScene('<nav class="options"></nav>'), CONTROL],
    ["retired gear work", inScene('<div class="gearworks"></div>'), CONTROL],
    ["no narration", world([['class="narration"', 'class="story"']]), NARRATION_SHAPE],
    ["two narrations", world([[NARRATION, `${NARRATION}x</section>${NARRATION}`]]), NARRATION_SHAPE],
    ["an element inside the narration", world([[NARRATION, `${NARRATION}<b>Tide.</b> `]]), NARRATION_SHAPE],
    ["a narration of white space", world([[NARRATION_TEXT, " \n\u00a0\u2003 "]]), NARRATION_BOUNDS],
    ["a narration of 2,000 code points", world([[NARRATION_TEXT, emoji.repeat(2000)]]), "accepted"],
    ["a narration of 2,001 code points", world([[NARRATION_TEXT, emoji.repeat(2001)]]), NARRATION_BOUNDS],
    [
      "white space runs count as one blank",
      world([[NARRATION_TEXT, `${"a".repeat(1000)}${" \n ".repeat(400)}${"b".repeat(999)}`]]),
      "accepted",
    ],
    ["white space between the body's regions", world([["</section>\n<section", "</section>\n \t\n<section"]]), "accepted"],
    ["a visible word directly in the body", world([["</section>\n<section", "</section>\ntide\n<section"]]), SCENE_ONLY],
    ["a fifth region", world([["</body>", "<div></div></body>"]]), SCENE_ONLY],
    [
      "the ledger before the charter",
      display(
        WORLD_PAGE.replace(
          /(<section id="world-charter"[\s\S]*?<\/section>)\n(<section id="world-state"[\s\S]*?<\/section>)/,
          "$2\n$1",
        ),
      ),
      SCENE_ONLY,
    ],
  ]);
});

test("a legacy world page keeps its three historical choices", () => {
  const optionA =
    '<button type="button" class="option" data-vantrel-action="choose-option" data-vantrel-option="A"><span class="opt-key">A</span>';
  expectRows([
    ["the legacy page", display(LEGACY_PAGE), "accepted"],
    ["the options outside the dock", legacy([['<main class="dock">', '<main class="deck">']]), LEGACY_CHOICES],
    ["a second option group", legacy([[LEGACY_SCENE, `${LEGACY_SCENE}<nav class="options"></nav>`]]), LEGACY_CHOICES],
    ["a fourth option", legacy([["</nav>", '<button type="button" class="option"></button></nav>']]), LEGACY_CHOICES],
    ["a key in lower case", legacy([['<span class="opt-key">A</span>', '<span class="opt-key">a</span>']]), LEGACY_CONTRACT],
    ["a submit button", legacy([[optionA, optionA.replace('type="button"', 'type="submit"')]]), LEGACY_CONTRACT],
    ["another action", legacy([['data-vantrel-action="choose-option"', 'data-vantrel-action="pick"']]), LEGACY_CONTRACT],
    [
      "options B, A, C",
      legacy([
        ['data-vantrel-option="A"><span class="opt-key">A<', "FIRST"],
        ['data-vantrel-option="B"><span class="opt-key">B<', 'data-vantrel-option="A"><span class="opt-key">A<'],
        ["FIRST", 'data-vantrel-option="B"><span class="opt-key">B<'],
      ]),
      LEGACY_CONTRACT,
    ],
    ["a blank label", legacy([["Ration the well water", "  "]]), LEGACY_CONTRACT],
  ]);
});

test("every securing makes a fresh token, used as the bridge's nonce and in the frame policy", () => {
  const page = display(WORLD_PAGE);
  const first = shell.hooks.secureFrameDocument(page);
  const second = shell.hooks.secureFrameDocument(page);
  assert.match(first.token, /^[0-9a-f]{48}$/);
  assert.match(second.token, /^[0-9a-f]{48}$/);
  assert.notEqual(first.token, second.token);
  assert.notEqual(first.html, second.html);

  assert.ok(first.html.startsWith("<!doctype html><html "));
  const doc = parse(first.html);
  const policy = doc.head.firstElementChild;
  assert.equal(policy.tagName, "META");
  assert.equal(policy.getAttribute("http-equiv"), "Content-Security-Policy");
  assert.equal(
    policy.getAttribute("content"),
    `default-src 'none'; script-src 'nonce-${first.token}'; style-src 'unsafe-inline'; img-src blob:; ` +
      "font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; " +
      "base-uri 'none'; navigate-to 'none'",
  );
  const bridge = doc.head.querySelector("script[data-vantrel-transport]");
  assert.equal(bridge.getAttribute("nonce"), first.token);
  assert.equal(bridge.getAttribute("data-vantrel-token"), first.token);
});

test("only the first transport element gets the token", () => {
  const secured = shell.hooks.secureFrameDocument(displayPage(WORLD_PAGE, { token: null, copies: 2 }));
  const bridges = parse(secured.html).querySelectorAll("script[data-vantrel-transport]");
  assert.equal(bridges.length, 2);
  assert.equal(bridges[0].getAttribute("data-vantrel-token"), secured.token);
  assert.equal(bridges[1].hasAttribute("nonce"), false);
  assert.equal(bridges[1].hasAttribute("data-vantrel-token"), false);
});

test("a world page hands its narration to the shell and loses its scene panels and retired gear", () => {
  const secured = shell.hooks.secureFrameDocument(
    world([
      [SCENE, `${SCENE}<p class="caption">Saltmarsh Reach</p><h2>Turn 8</h2><vantrel-simulation-gears></vantrel-simulation-gears>`],
      [NARRATION_TEXT, `  The tide\n  climbs\u00a0\u00a0past the stones.  `],
    ]),
  );
  assert.equal(secured.page, "world");
  assert.equal(secured.narrative, "The tide climbs past the stones.");
  assert.equal(secured.intensity, "0.840");
  assert.equal(secured.titleHelpAnchor, null);
  const doc = parse(secured.html);
  assert.equal(doc.querySelector(".narration"), null);
  assert.equal(doc.querySelector(".scene p, .scene h2, vantrel-simulation-gears"), null);
  assert.ok(doc.querySelector(".scene .heron"));
  assert.deepEqual(
    Array.from(doc.body.children, (element) => element.id || element.className),
    ["scene", "world-charter", "world-state"],
  );
});

test("a legacy page keeps its scene and loses its chrome, controls and their attributes", () => {
  const secured = shell.hooks.secureFrameDocument(
    legacy([
      [
        LEGACY_SCENE,
        `${LEGACY_SCENE}<details><summary>Almanac <output>42</output></summary>dry &amp; warm</details>` +
          '<div class="fruit" tabindex="0" draggable="true" style="left: 40%"></div><div class="gearworks"></div>',
      ],
    ]),
  );
  assert.equal(secured.page, "world");
  assert.equal(secured.narrative, "The pickers count the last crates while the wind turns dry & warm.");
  assert.equal(secured.intensity, "0.780");
  const doc = parse(secured.html);
  assert.equal(doc.querySelector(".dock, nav, button, details, summary, output, .gearworks"), null);
  assert.equal(doc.querySelector(".scene").textContent.includes("Almanac 42dry & warm"), true);
  assert.equal(doc.querySelector("[tabindex], [draggable]"), null);
  assert.ok(doc.querySelector("#world-state"));
});

test("the title page keeps its form, autofocus and gear work", () => {
  const secured = shell.hooks.secureFrameDocument(display(TITLE_PAGE));
  assert.deepEqual([secured.page, secured.narrative, secured.intensity], ["title", "", "0.500"]);
  const doc = parse(secured.html);
  assert.ok(doc.querySelector("form#world-form input#world[autofocus][required]"));
  assert.ok(doc.querySelector(".gearworks .gear-a"));
  assert.ok(doc.querySelector('span[data-vantrel-trusted-asset="vantrel-engine-logo"]'));
});

test("the reveal intensity follows the ledger's entropy and largest delta", () => {
  const rows = [
    ["entropy 0.61, deltas at most 0.02", "ENTROPY: 0.61\nAXIS a = 0.4 (Δ +0.02)\nAXIS b = 0.3 (Δ -0.01)", "0.610"],
    ["a delta of 0.12 is capped", "ENTROPY: 0.61\nAXIS a = 0.4 (Δ +0.12)", "0.980"],
    ["neither entropy nor delta", "WORLD: Nowhere", "0.500"],
    ["the floor of 0.38 gives way to 0.42 without deltas", "entropy=0.1", "0.420"],
    ["DELTA in any case, negative", "ENTROPY: 0.2 | delta -0.05", "0.720"],
    ["entropy only at a word start", "XENTROPY: 0.9", "0.500"],
    ["a large entropy is capped", "ENTROPY: 1.5", "0.980"],
    ["the first entropy counts", "ENTROPY: 0.7 ENTROPY: 0.9", "0.700"],
  ];
  for (const [name, ledger, expected] of rows) assert.equal(shell.hooks.vantrelTurnIntensity(ledger), expected, name);
});
