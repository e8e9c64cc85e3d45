"use strict";
// The shell secures every page once more before showing it. Its checks are a
// second line behind the native ones and must never refuse a page the native
// side accepted and displays: Reset is disabled while the engine is blocked and
// "Try again" reloads the same page, so such a page would lock the user out.
// Each page here goes through the native display assembly (the display-page
// tool); whatever it accepts must pass the shell's securing.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { DISPLAY_PAGE_TOOL, nativeDisplay } = require("../tools/display_page.js");
const { edited } = require("./frame_harness");
const { openShell, securingVerdict, TITLE_PAGE, WORLD_PAGE } = require("./shell_harness");

const ROOT = path.resolve(__dirname, "..", "..");
const FIXTURES = path.join(ROOT, "tests", "fixtures", "world_page");
const CONTRACT = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "context.txt"), "utf8");
const LEGACY_PAGE = fs.readFileSync(path.join(FIXTURES, "legacy_running_world.html"), "utf8");
const skip = DISPLAY_PAGE_TOOL ? false : "the display-page tool is not built";

function contractExample(name) {
  const begin = `BEGIN EXAMPLE PAGE: ${name}\n`;
  const start = CONTRACT.indexOf(begin) + begin.length;
  return CONTRACT.slice(start, CONTRACT.indexOf(`END EXAMPLE PAGE: ${name}`, start));
}

let shell;
test.before(async () => {
  shell = await openShell();
});
test.after(() => shell.close());

const shellVerdict = (display) => securingVerdict(shell, display);

test("every fixture, example and the title page the native side shows passes", { skip }, () => {
  const pages = [
    ...fs
      .readdirSync(FIXTURES)
      .filter((name) => name.endsWith(".html"))
      .map((name) => [name, fs.readFileSync(path.join(FIXTURES, name), "utf8")]),
    ["the ignition example", contractExample("IGNITION")],
    ["the successor example", contractExample("SUCCESSOR")],
    ["the title page", TITLE_PAGE],
  ];
  const shown = [];
  for (const [name, page] of pages) {
    const native = nativeDisplay(page);
    if (!native.accepted) continue;
    shown.push(name);
    assert.equal(shellVerdict(native.display), "accepted", name);
  }
  for (const name of ["legacy_running_world.html", "turn_candidate.html", "the ignition example", "the title page"]) {
    assert.ok(shown.includes(name), `the native side shows ${name}`);
  }
});

// Pages on which a browser's reading of the display page could differ from the
// native reading of the stored page. Each row states the native verdict, so the
// table also shows which of them the native side displays at all.
test("pages the two readings could see differently", { skip }, () => {
  const bare = WORLD_PAGE.replace(/<head>[\s\S]*<\/head>/, "<head></head>");
  const world = (replacements) => edited(WORLD_PAGE, replacements);
  const betweenRegions = (text) => world([["</section>\n<section", `</section>${text}<section`]]);
  const rows = [
    ["no-break and ideographic space before the doctype", `\u00a0\u3000${bare}`, "accepted"],
    ["line breaks and an upper-case doctype", `\n\r\n${WORLD_PAGE.replace("<!doctype html>", "<!DOCTYPE HTML>")}`, "accepted"],
    [
      "a quirks-mode doctype with classes in another case",
      world([
        ["<!doctype html>", '<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">'],
        ['<span class="heron">', '<span class="Scene"></span><span class="Options"></span><span class="heron">'],
      ]),
      "accepted",
    ],
    ["a doctype with a longer name", world([["<!doctype html>", "<!doctype htmlx>"]]), "accepted"],
    ["a next-line character between the body's regions", betweenRegions("\n\u0085\n"), "accepted"],
    ["no-break spaces between the body's regions", betweenRegions("&nbsp;\u00a0"), "accepted"],
    [
      "a narration of a zero-width no-break space",
      world([[/<section class="narration">[^<]*/.exec(WORLD_PAGE)[0], '<section class="narration">\ufeff']]),
      "accepted",
    ],
    [
      "a legacy key and label padded with other white space",
      edited(LEGACY_PAGE, [
        ['<span class="opt-key">A</span>', '<span class="opt-key">\u0085A\u2028</span>'],
        ["Ration the well water", "\ufeff"],
      ]),
      "accepted",
    ],
    ["scene panels of a stored page", world([['<span class="heron">', '<h2>Reach</h2><p>Low tide</p><span class="heron">']]), "accepted"],
    // The serialiser writes these as they stand and the parser reads them back
    // a little otherwise; the securing's read-back check allows for both.
    [
      "a pre and a listing opening with line breaks",
      world([['<span class="heron">', '<pre>\n\n\nsalt</pre><listing>\n\n</listing><span class="heron">']]),
      "accepted",
    ],
    [
      "carriage returns from character references",
      world([['<span class="heron">', '<span title="a&#13;b">c&#13;&#10;d&#13;</span><span class="heron">']]),
      "accepted",
    ],
    [
      "upper-case markup and character references",
      world([
        ['<div class="scene">', '<DIV CLASS="&#115;cene">'],
        ['<section class="narration">', '<SECTION CLASS="narration">'],
      ]),
      "accepted",
    ],
    ["head content before the html tag", world([['<html lang="en"', '<meta charset="utf-8">\n<html lang="en"']]), "accepted"],
    [
      "an image tag, which the tree builder turns into img",
      world([['<span class="heron">', '<image alt=""><span class="heron">']]),
      "Model-authored <img> elements are not allowed",
    ],
    [
      "a second transport marker in the title",
      world([["<title>", "<title><script data-vantrel-transport>"]]),
      "Model-authored index.html must remain static HTML/CSS",
    ],
  ];
  for (const [name, page, expected] of rows) {
    const native = nativeDisplay(page);
    assert.equal(native.accepted ? "accepted" : native.sentence, expected, `native: ${name}`);
    if (native.accepted) assert.equal(shellVerdict(native.display), "accepted", `shell: ${name}`);
  }
});

// The shell refuses every link, base and http-equiv meta on its own, since the
// frame's policies do not stop them all; that agrees with the native side only
// while the native checks refuse each of them too.
test("link, base and http-equiv metadata, which the shell refuses, the native side refuses too", { skip }, () => {
  const inHead = (page, markup) => edited(page, [["</head>", `${markup}</head>`]]);
  const rows = [
    ["a preconnect link", inHead(WORLD_PAGE, '<link rel="preconnect" href="https://example.com">'), "Model-authored <link> elements are not allowed"],
    ["a link in a legacy page", inHead(LEGACY_PAGE, '<link rel="stylesheet" href="s.css">'), "Model-authored <link> elements are not allowed"],
    ["a base", inHead(WORLD_PAGE, '<base href="https://example.com/">'), "Model-authored <base> elements are not allowed"],
    ["a refresh meta", inHead(WORLD_PAGE, '<meta http-equiv="refresh" content="0">'), "Model-authored http-equiv metadata is not allowed"],
    ["an upper-case http-equiv meta in a legacy page", inHead(LEGACY_PAGE, '<META HTTP-EQUIV="refresh" CONTENT="0">'), "Model-authored http-equiv metadata is not allowed"],
    ["an http-equiv meta without a value", inHead(WORLD_PAGE, "<meta http-equiv>"), "Model-authored http-equiv metadata is not allowed"],
    ["plain metadata", inHead(WORLD_PAGE, '<meta name="description" content="A tidal reach">'), "accepted"],
  ];
  for (const [name, page, expected] of rows) {
    const native = nativeDisplay(page);
    assert.equal(native.accepted ? "accepted" : native.sentence, expected, `native: ${name}`);
    if (native.accepted) assert.equal(shellVerdict(native.display), "accepted", `shell: ${name}`);
  }
});

// The shell refuses templates, noscript and style inside foreign content, and
// any page whose serialisation reads back otherwise (raw text inside MathML is
// one way): the frame's parser reads them otherwise than the securing's. That
// agrees with the native side only while the native checks refuse each too.
test("what the shell refuses as read otherwise in its frame, the native side refuses too", { skip }, () => {
  const link = '<link rel="preconnect" href="https://example.com">';
  const inScene = (markup) => edited(WORLD_PAGE, [['<div class="scene">', `<div class="scene">${markup}`]]);
  const rows = [
    ["a declarative shadow root", inScene(`<template shadowrootmode="open">${link}</template>`), "Model-authored <template> elements are not allowed"],
    [
      "style text in a noscript",
      edited(WORLD_PAGE, [["</head>", `<noscript><style></noscript>${link}</style></noscript></head>`]]),
      "Model-authored <noscript> elements are not allowed",
    ],
    [
      "style text inside MathML",
      inScene(`<math><mtext><table><mglyph><style><b>${link}</b></style></mglyph></table></mtext></math>`),
      "Model-authored <math> elements are not allowed",
    ],
    [
      "xmp text inside MathML",
      inScene(`<math><mtext><table><mglyph><xmp><b>${link}</b></xmp></mglyph></table></mtext></math>`),
      "Model-authored <math> elements are not allowed",
    ],
    ["a style in a legacy page's noscript", edited(LEGACY_PAGE, [["</head>", "<noscript><style></style></noscript></head>"]]), "Model-authored <noscript> elements are not allowed"],
  ];
  for (const [name, page, expected] of rows) {
    const native = nativeDisplay(page);
    assert.equal(native.accepted ? "accepted" : native.sentence, expected, `native: ${name}`);
  }
});
