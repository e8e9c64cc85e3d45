"use strict";
// The shell's securing of display pages in the real webview, whose parser
// differs from jsdom's where it matters here: it reads noscript as raw text
// where scripts run, makes declarative shadow roots from templates, splits
// long texts, and caps its tree's depth. The stub answers bootstrap with the
// page the test writes, unchecked by the native side, so the shell's securing
// alone stands between the page and a frame; each reload of the shell page
// secures the page anew.

const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { after, test } = require("node:test");
const { nativeDisplay } = require("../tools/display_page.js");
const { ROOT, assert, drivenForFile, holdsFor, waitFor } = require("./harness.js");

const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
const WORLD_PAGE = fs.readFileSync(path.join(ROOT, "tests", "fixtures", "world_page", "turn_candidate.html"), "utf8");
const SCENE = '<div class="scene">';
const PROTECTED_TITLE = "The current world is protected.";
const MISREAD = "Vantrel Engine’s generated page contains a template, noscript or foreign style element.";

const pageFolder = fs.mkdtempSync(path.join(os.tmpdir(), "vantrel-e2e-page-"));
const PAGE_FILE = path.join(pageFolder, "index.html");
fs.writeFileSync(PAGE_FILE, TITLE_PAGE);
const driven = drivenForFile({ extraEnv: { VANTREL_ENGINE_TEST_PAGE: PAGE_FILE } });
after(() => fs.rmSync(pageFolder, { recursive: true, force: true }));

// The policy the shell gives every frame document (its script nonce does not
// matter here).
const FRAME_POLICY =
  "default-src 'none'; script-src 'nonce-0'; style-src 'unsafe-inline'; img-src blob:; font-src data:; " +
  "connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'; navigate-to 'none'";

function edited(page, from, to) {
  assert.ok(page.includes(from), `the page has ${from}`);
  return page.replace(from, to);
}

// A loopback server that counts the connections made to it; closed after test `t`.
async function connectionCounter(t) {
  const counter = { count: 0 };
  const server = net.createServer((socket) => {
    counter.count += 1;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  counter.origin = `http://127.0.0.1:${server.address().port}/`;
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return counter;
}

// Stores `page` for the stub and reloads the shell page, which boots, asks
// bootstrap for it and secures it. Resolves with what the shell shows then:
// { shown: the kind of page in the active frame } or { refused: the wall's sentence }.
async function securedAfterReload(session, page) {
  fs.writeFileSync(PAGE_FILE, page);
  await session.execute("window.__beforeReload = true; location.reload();");
  return waitFor("the reloaded shell page to secure its page", async () => {
    const seen = await session.execute(`
      if (window.__beforeReload) return null;
      const shell = document.getElementById("app-shell");
      if (!shell || shell.getAttribute("aria-busy") !== "false") return null;
      if (document.getElementById("connection-title").textContent === arguments[0])
        return { refused: document.getElementById("connection-error").textContent };
      const shown = /data-vantrel-page="([a-z]+)"/.exec(document.querySelector(".engine-frame.is-active").srcdoc);
      return shown ? { shown: shown[1] } : null;`, PROTECTED_TITLE);
    return seen === null ? undefined : seen;
  });
}

// Frames `page` in the shell page as the securing used to hand it on: read
// once, written out with the frame policy first in its head, and loaded into a
// sandboxed frame like the shell's own.
async function frameAsReadOnce(session, page) {
  await session.execute(`
    const [page, policy] = arguments;
    const doc = new DOMParser().parseFromString(page, "text/html");
    const meta = doc.createElement("meta");
    meta.setAttribute("http-equiv", "Content-Security-Policy");
    meta.setAttribute("content", policy);
    doc.head.prepend(meta);
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.setAttribute("referrerpolicy", "no-referrer");
    frame.srcdoc = "<!doctype html>" + doc.documentElement.outerHTML;
    document.body.append(frame);`, page, FRAME_POLICY);
}

// Each page keeps a live preconnect link in the frame's reading while the
// securing's parser reads it as inert text, a template's content or raw text.
// Framed as read once, the webview opens the link's connection under the frame
// policy and the sandbox; the securing refuses the page, and nothing connects.
test("pages whose live link only the frame would read are refused, and connect nowhere", async (t) => {
  const { session } = driven();
  const rows = [
    ["a declarative shadow root", (link) => edited(WORLD_PAGE, SCENE, `${SCENE}<template shadowrootmode="open">${link}</template>`), MISREAD],
    ["style text in a noscript", (link) => edited(WORLD_PAGE, "</head>", `<noscript><style></noscript>${link}</style></noscript></head>`), MISREAD],
    [
      "style text that turns into markup inside MathML",
      (link) => edited(WORLD_PAGE, SCENE, `${SCENE}<math><mtext><table><mglyph><style><b>${link}</b></style></mglyph></table></mtext></math>`),
      MISREAD,
    ],
    [
      "raw text that turns into markup inside MathML",
      (link) => edited(WORLD_PAGE, SCENE, `${SCENE}<math><mtext><table><mglyph><xmp><b>${link}</b></xmp></mglyph></table></mtext></math>`),
      "Vantrel Engine’s secured page would not reach its frame as it was checked.",
    ],
  ];
  for (const [name, make, sentence] of rows) {
    const counter = await connectionCounter(t);
    const page = make(`<link rel="preconnect" href="${counter.origin}">`);
    assert.deepEqual(await securedAfterReload(session, page), { refused: sentence }, name);
    await holdsFor(1500, async () => assert.equal(counter.count, 0, name));
    await frameAsReadOnce(session, page);
    await waitFor(`the connection of the page read once: ${name}`, () => (counter.count > 0 ? true : undefined));
  }
});

// Where this parser and serialiser differ from jsdom's (long texts split in
// several nodes) or lose something on the way (carriage returns from character
// references, line feeds opening a pre), a page the native side shows still
// reaches its frame.
test("world pages the native side shows still reach a frame", async () => {
  const { session } = driven();
  const rows = [
    ["the world page", WORLD_PAGE],
    ["a text longer than the parser's text nodes", edited(WORLD_PAGE, SCENE, `${SCENE}<span>${"tide ".repeat(40000)}</span>`)],
    [
      "carriage returns from character references, and pre and listing texts opening with line breaks",
      edited(WORLD_PAGE, SCENE, `${SCENE}<span title="a&#13;b">c&#13;&#10;d</span><pre>\n\nsalt</pre><listing>\n&#13;</listing>`),
    ],
  ];
  for (const [name, page] of rows) assert.deepEqual(await securedAfterReload(session, page), { shown: "world" }, name);
});

// The webview's reading of the same page, dumped as the tool dumps the native
// one (texts the parser split are one text there). Without recursion: a page
// may nest as deep as its checks allow.
const WEBVIEW_TREE = `
  const doc = new DOMParser().parseFromString(arguments[0], "text/html");
  doc.normalize();
  const prefixes = { "http://www.w3.org/2000/svg": "svg ", "http://www.w3.org/1998/Math/MathML": "math " };
  const attributePrefixes = {
    "http://www.w3.org/1999/xlink": "xlink ", "http://www.w3.org/XML/1998/namespace": "xml ",
    "http://www.w3.org/2000/xmlns/": "xmlns ",
  };
  const lines = [];
  const pending = [];
  const pushChildren = (parent, depth) => {
    for (let child = parent.lastChild; child !== null; child = child.previousSibling) pending.push([child, depth]);
  };
  pushChildren(doc, 0);
  while (pending.length > 0) {
    const [node, depth] = pending.pop();
    const indent = "| " + " ".repeat(depth * 2);
    if (node.nodeType === Node.DOCUMENT_TYPE_NODE) {
      const ids = node.publicId || node.systemId ? \` "\${node.publicId}" "\${node.systemId}"\` : "";
      lines.push(\`\${indent}<!DOCTYPE \${node.name}\${ids}>\`);
    } else if (node.nodeType === Node.TEXT_NODE) {
      lines.push(\`\${indent}"\${node.data}"\`);
    } else if (node.nodeType === Node.COMMENT_NODE) {
      lines.push(\`\${indent}<!-- \${node.data} -->\`);
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      lines.push(\`\${indent}<\${prefixes[node.namespaceURI] ?? ""}\${node.localName}>\`);
      const attributes = Array.from(node.attributes, (a) =>
        [a.namespaceURI ? attributePrefixes[a.namespaceURI] + a.localName : a.name, a.value]);
      attributes.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
      for (const [name, value] of attributes) lines.push(\`| \${" ".repeat(depth * 2 + 2)}\${name}="\${value}"\`);
      pushChildren(node, depth + 1);
    }
  }
  return lines.join("\\n");`;

// WebKit's parser attaches an element beside its parent once 512 elements are
// open, and past that its tree is not the one the native checks read (table
// parts moved out of their table even vanish on the way to the frame). The
// native checks refuse a page nested deeper than that; every page they show,
// at any depth up to it, must reach the frame as they read it: the webview
// reads the page into the same tree, and the shell secures it and shows it.
test("pages the native checks accept at any depth reach the frame as they read them", async () => {
  const { session } = driven();
  const BOUND = 512;
  const DEEP = "Model output nests elements deeper than Vantrel Engine's 512-level limit";
  const CONTROLS = "Vantrel Engine's world page cannot contain model-authored controls or retired interface chrome";
  const MATH = "Model-authored <math> elements are not allowed";
  // [name, markup, the most elements it holds open at once, the native
  // verdict within the bound]; each stands in the scene inside wrapping divs.
  const shapes = [
    [
      "a table with every part",
      '<table class="label"><caption>Reach</caption><colgroup><col></colgroup><thead><tr><th>Tide</th></tr></thead>' +
        "<tbody><tr><td>Old Causeway</td></tr></tbody><tfoot><tr><td>Ebb</td></tr></tfoot></table>",
      4,
      "accepted",
    ],
    ["lists", "<ul><li>Gulls<ol><li>Terns</li></ol></li></ul>", 4, "accepted"],
    ["a definition list", "<dl><dt>Tide<dd>Low</dl>", 2, "accepted"],
    ["ruby", "<ruby><rb>Tide</rb><rp>(</rp><rtc><rt>shio</rt></rtc><rp>)</rp></ruby>", 3, "accepted"],
    ["misnested formatting", "<b>1<i>2<div>3</b>4</i>5</div>", 3, "accepted"],
    ["foster-parented text", "<table>Spray<tr><td>Wake</td></tr></table>", 4, "accepted"],
    // Moved before the table, whose element stays open above them: two deep
    // in the tree, three open.
    ["elements moved out of an open table", "<table><span><b>Foam</b></span></table>", 3, "accepted"],
    ["pre and listing opening with line feeds", "<pre>\n\nSalt</pre><listing>\nBrine</listing>", 1, "accepted"],
    ["a long text", `<span>${"tide ".repeat(20000)}</span>`, 1, "accepted"],
    ["select, optgroup and option", '<select><optgroup label="Ways"><option>North</option></optgroup></select>', 3, CONTROLS],
    ["details", "<details><summary>Log</summary>Entries</details>", 2, CONTROLS],
    ["MathML", "<math><mi>x</mi></math>", 2, MATH],
  ];
  // html, body and the scene are open around the shape; `depth` is the most
  // elements open at once in the page.
  const inScene = (markup, open, depth) => {
    const divs = depth - 3 - open;
    return edited(WORLD_PAGE, SCENE, `${SCENE}${"<div>".repeat(divs)}${markup}${"</div>".repeat(divs)}`);
  };
  for (const [name, markup, open, within] of shapes) {
    for (const depth of [BOUND - 1, BOUND, BOUND + 1, 600]) {
      const row = `${name}, ${depth} open`;
      const page = inScene(markup, open, depth);
      const native = nativeDisplay(page, { tree: true });
      const expected = depth <= BOUND || within === MATH ? within : DEEP;
      assert.equal(native.accepted ? "accepted" : native.sentence, expected, `native: ${row}`);
      if (!native.accepted) continue;
      assert.equal(await session.execute(WEBVIEW_TREE, page), native.tree, `the webview's tree: ${row}`);
      assert.deepEqual(await securedAfterReload(session, page), { shown: "world" }, `shown: ${row}`);
    }
  }
});
