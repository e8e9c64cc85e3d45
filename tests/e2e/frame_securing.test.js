"use strict";
// The shell's securing of display pages in the real webview, whose parser
// differs from jsdom's where it matters here: it reads noscript as raw text
// where scripts run, makes declarative shadow roots from templates, and splits
// long texts. The stub answers bootstrap with the page the test writes,
// unchecked by the native side, so the shell's securing alone stands between
// the page and a frame; each reload of the shell page secures the page anew.

const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { after, test } = require("node:test");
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
