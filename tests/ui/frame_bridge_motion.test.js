"use strict";
// Reduced motion and the editing guard, as far as they are plain CSSOM and DOM
// work; whether a browser engine then really stops moving or editing is checked
// in the running application.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFrame, edited, TITLE_PAGE, WORLD_PAGE } = require("./frame_harness");

const MOVING_WORLD = edited(WORLD_PAGE, [
  [
    "</style>",
    ".scene .tide { animation: swell 4s infinite; animation-timing-function: ease-in; }\n" +
      "@media screen { .heron { transition: transform 2s !important; } }\n" +
      "@keyframes swell { to { height: 40%; } }\n</style>\n<style>.label { scroll-behavior: smooth; }</style>",
  ],
  ['<span class="heron">', '<span class="heron" style="animation-name: drift !important; color: white">'],
]);

function motionRules(frame) {
  const [world, extra] = Array.from(frame.document.querySelectorAll("style"), (style) => style.sheet);
  const rules = Array.from(world.cssRules);
  return {
    tide: rules.find((rule) => rule.selectorText === ".scene .tide").style,
    heron: rules.find((rule) => rule.media).cssRules[0].style,
    label: extra.cssRules[0].style,
    inline: frame.document.querySelector(".heron").style,
  };
}

const declared = (style, property) => [style.getPropertyValue(property), style.getPropertyPriority(property)];

test("reduced motion forces every motion declaration still and gives them back when it ends", async () => {
  const frame = await openFrame(MOVING_WORLD);
  const root = frame.document.documentElement;
  const { tide, heron, label, inline } = motionRules(frame);
  const before = {
    tide: tide.cssText,
    heron: heron.cssText,
    label: label.cssText,
    inline: inline.cssText,
  };
  assert.equal(root.classList.contains("vantrel-reduced-motion"), false);

  frame.preference.set(true);
  assert.equal(root.classList.contains("vantrel-reduced-motion"), true);
  for (const [name, style] of Object.entries({ tide, heron, label, inline })) {
    assert.deepEqual(declared(style, "animation"), ["none", "important"], name);
    assert.deepEqual(declared(style, "animation-play-state"), ["paused", "important"], name);
    assert.deepEqual(declared(style, "transition-duration"), ["0s", "important"], name);
    assert.deepEqual(declared(style, "scroll-behavior"), ["auto", "important"], name);
  }
  assert.equal(inline.getPropertyValue("color"), "white");

  frame.preference.set(false);
  assert.equal(root.classList.contains("vantrel-reduced-motion"), false);
  assert.deepEqual(
    { tide: tide.cssText, heron: heron.cssText, label: label.cssText, inline: inline.cssText },
    before,
  );
  assert.deepEqual(declared(heron, "transition"), ["transform 2s", "important"]);
  frame.close();
});

test("the still rule covers every element and its pseudo-elements", async () => {
  const frame = await openFrame(WORLD_PAGE);
  const still = frame.document.querySelectorAll("style[data-vantrel-trusted-motion]");
  assert.equal(still.length, 1);
  assert.equal(still[0].getAttribute("data-vantrel-trusted-motion"), "still");
  assert.equal(still[0].parentElement, frame.document.head);
  const [rule] = still[0].sheet.cssRules;
  for (const selector of [
    ":root.vantrel-reduced-motion *",
    ":root.vantrel-reduced-motion *::before",
    ":root.vantrel-reduced-motion *::after",
  ]) {
    assert.ok(rule.selectorText.split(", ").includes(selector), selector);
  }
  assert.deepEqual(declared(rule.style, "animation"), ["none", "important"]);
  assert.deepEqual(declared(rule.style, "transition"), ["none", "important"]);
  assert.deepEqual(declared(rule.style, "scroll-behavior"), ["auto", "important"]);
  frame.close();
});

test("out of view a page holds still, its suggestions too, and goes on where it stood once back in view", async () => {
  const frame = await openFrame(TITLE_PAGE);
  const root = frame.document.documentElement;
  const [, paused] = frame.document.querySelector("style[data-vantrel-trusted-motion]").sheet.cssRules;
  for (const selector of [":root.vantrel-out-of-view *", ":root.vantrel-out-of-view *::before"]) {
    assert.ok(paused.selectorText.split(", ").includes(selector), selector);
  }
  assert.deepEqual(declared(paused.style, "animation-play-state"), ["paused", "important"]);
  const placeholder = () => frame.document.querySelector("#world").placeholder;
  const first = placeholder();

  frame.view.set(false);
  assert.equal(root.classList.contains("vantrel-out-of-view"), true);
  let faded = false;
  for (let step = 0; step < 30; step += 1) {
    frame.clock.advance(300);
    faded ||= root.classList.contains("vantrel-suggestion-fade");
  }
  assert.equal(placeholder(), first);
  assert.equal(faded, false);

  frame.view.set(true);
  assert.equal(root.classList.contains("vantrel-out-of-view"), false);
  frame.clock.advance(3360);
  assert.notEqual(placeholder(), first);
  frame.close();
});

test("motion is stopped now, on the next two frames, and on every animation start", async () => {
  const frame = await openFrame(WORLD_PAGE);
  const sheet = frame.document.styleSheets[0];
  const addRule = (name) => {
    sheet.insertRule(`.${name} { transition: opacity 1s; }`, sheet.cssRules.length);
    return sheet.cssRules[sheet.cssRules.length - 1].style;
  };
  const still = (style) => style.getPropertyValue("transition") === "none";

  frame.preference.set(true);
  const beforeFirstFrame = addRule("first");
  assert.equal(still(beforeFirstFrame), false);
  frame.clock.frame();
  assert.equal(still(beforeFirstFrame), true);
  const beforeSecondFrame = addRule("second");
  frame.clock.frame();
  assert.equal(still(beforeSecondFrame), true);
  const afterwards = addRule("third");
  frame.clock.frame();
  assert.equal(still(afterwards), false, "only two frames are watched");
  frame.document.querySelector(".tide").dispatchEvent(new frame.window.Event("animationstart", { bubbles: true }));
  assert.equal(still(afterwards), true);
  frame.close();
});

test("stopping motion cancels running animations and skips unreadable sheets", async () => {
  const frame = await openFrame(MOVING_WORLD);
  let cancelled = 0;
  frame.document.getAnimations = () => [{ cancel: () => (cancelled += 1) }, { cancel: () => (cancelled += 1) }];
  // A sheet whose rules cannot be read (as a cross-origin one) ahead of the page's own.
  const sheets = Array.from(frame.document.styleSheets);
  const unreadable = {
    ownerNode: null,
    get cssRules() {
      throw new frame.window.DOMException("not readable", "SecurityError");
    },
  };
  Object.defineProperty(frame.document, "styleSheets", { get: () => [unreadable, ...sheets] });
  frame.preference.set(true);
  assert.equal(cancelled, 2);
  assert.equal(motionRules(frame).tide.getPropertyValue("animation"), "none");
  frame.close();
});

test("reduced motion is followed through the older listener form too, and from boot", async () => {
  const rows = [
    { name: "older listener form", options: { legacyMediaListener: true }, switchOn: true },
    { name: "reduced from boot", options: { reducedMotion: true }, switchOn: false },
  ];
  for (const row of rows) {
    const frame = await openFrame(MOVING_WORLD, row.options);
    if (row.switchOn) frame.preference.set(true);
    assert.equal(frame.document.documentElement.classList.contains("vantrel-reduced-motion"), true, row.name);
    assert.equal(motionRules(frame).tide.getPropertyValue("animation"), "none", row.name);
    frame.close();
  }
});

test("edits are refused on world pages only", async () => {
  const rows = [
    { name: "world page", page: WORLD_PAGE, cancelled: true },
    { name: "title page", page: TITLE_PAGE, cancelled: false },
  ];
  for (const row of rows) {
    const frame = await openFrame(row.page);
    const target = frame.document.querySelector(".scene, #world");
    const event = new frame.window.InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText" });
    target.dispatchEvent(event);
    assert.equal(event.defaultPrevented, row.cancelled, row.name);
    frame.close();
  }
});
