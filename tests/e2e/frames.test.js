"use strict";
// World frames in the real webview: what runs in them, what they may reach
// and where they (and the shell page) may navigate.

const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { ROOT, assert, drivenForFile, folderSnapshot, holdsFor, waitFor, waitForShellBooted } = require("./harness.js");

const BRIDGE = fs.readFileSync(path.join(ROOT, "ui", "frame-bridge.js"), "utf8");
const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
// One launch for the file; the last test reloads the shell page, so it stays last.
const driven = drivenForFile();

const TOKEN = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

// The frame policy the shell page gives every world document.
const FRAME_POLICY =
  `default-src 'none'; script-src 'nonce-${TOKEN}'; style-src 'unsafe-inline'; img-src blob:; font-src data:; ` +
  "connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'; navigate-to 'none'";

// The title page as a world frame receives it: the bridge right after the
// doctype carrying the token, the frame policy first in the head, and two
// scripts of the page's own that must not run, one of them with the nonce.
function securedTitlePage() {
  const doctypeEnd = TITLE_PAGE.indexOf(">") + 1;
  const bridge = `<script data-vantrel-transport nonce="${TOKEN}" data-vantrel-token="${TOKEN}">${BRIDGE}</script>`;
  let page = TITLE_PAGE.slice(0, doctypeEnd) + bridge + TITLE_PAGE.slice(doctypeEnd);
  page = page.replace("<head>", `<head><meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`);
  const rogue =
    `<script nonce="${TOKEN}">parent.postMessage({ type: "rogue-with-nonce" }, "*");</script>` +
    `<script>parent.postMessage({ type: "rogue-plain" }, "*");</script>`;
  assert.ok(page.includes("</body>"));
  return page.replace("</body>", `${rogue}</body>`);
}

// Adds a world frame to the shell page as the shell does (sandboxed, scripts
// only, loaded from srcdoc) and records every message the page receives.
async function addWorldFrame(session, id, html) {
  await session.execute(
    `const [id, html] = arguments;
     window.__received = window.__received || [];
     if (!window.__listening) {
       window.addEventListener("message", (event) => window.__received.push(event.data));
       window.__listening = true;
     }
     const frame = document.createElement("iframe");
     frame.id = id;
     frame.setAttribute("sandbox", "allow-scripts");
     frame.setAttribute("referrerpolicy", "no-referrer");
     // On screen as the shell's frames are: WebKit holds back animation
     // frames of frames outside the viewport.
     frame.style.cssText = "position: fixed; inset: 0; width: 100%; height: 100%; border: 0;";
     frame.srcdoc = html;
     document.body.append(frame);`,
    id,
    html,
  );
  return session.findElement(`#${id}`);
}

async function frameAddress(session, frame) {
  await session.switchToFrame(frame);
  try {
    return await session.execute("return location.href;");
  } finally {
    await session.switchToParentFrame();
  }
}

// What a refused call must leave alone: the world page on display and local state.
async function pageAndState(session, env) {
  const page = await session.execute('return document.querySelector(".engine-frame.is-active").srcdoc;');
  return { page, state: folderSnapshot(env.VANTREL_ENGINE_STATE_DIR) };
}

test("a world frame cannot invoke a command, and a refused call runs nothing", async () => {
  const { session, env } = driven();
  const before = await pageAndState(session, env);
  const frame = await addWorldFrame(session, "forger", "<!doctype html><p>world</p>");
  await session.switchToFrame(frame);
  assert.equal(await session.execute("return location.href;"), "about:srcdoc");
  // The message handler is visible in every frame, the invoke function only in the top one.
  assert.deepEqual(
    await session.execute("return [typeof window.webkit.messageHandlers.vantrelInvoke, typeof window.__vantrelInvoke];"),
    ["object", "undefined"]);
  const refusal = '{"ok":false,"error":"Vantrel Engine refused a command that did not come from its shell page"}';
  const forgeries = [
    ["a guessed secret", JSON.stringify({ secret: "0".repeat(64), command: "bootstrap", args: {} })],
    ["no secret", JSON.stringify({ command: "bootstrap", args: {} })],
    ["not JSON", "bootstrap"],
    ["no text at all", { command: "bootstrap", args: {} }],
  ];
  for (const [name, message] of forgeries) {
    const answer = await session.executeAsync(
      `const [message, done] = arguments;
       window.webkit.messageHandlers.vantrelInvoke.postMessage(message).then(
         (value) => done(["answered", value]), (error) => done(["rejected", String(error)]));`,
      message,
    );
    assert.deepEqual(answer, ["answered", refusal], name);
  }
  // The shell page's function is out of reach: the frame's origin is opaque.
  const reach = await session.execute(
    `try { window.parent.__vantrelInvoke("bootstrap", {}); return "reached"; }
     catch (error) { return error.name; }`);
  assert.equal(reach, "SecurityError");
  await session.switchToParentFrame();

  // The stub ran nothing but the shell page's own start-up calls (and the
  // record reads, which the page may also send when it becomes visible).
  const answer = await session.invoke("runtime_state", {});
  const ran = answer.value.calls.map((call) => call.command).filter((command) => command !== "runtime_state");
  assert.deepEqual(ran, ["bootstrap", "list_models"]);
  assert.deepEqual(await pageAndState(session, env), before);
});

test("the frame bridge runs in a world frame by its hash; inline scripts without it do not", async () => {
  const { session } = driven();
  await addWorldFrame(session, "bridged", securedTitlePage());
  // Only this frame's messages: the shell page's own frames talk with their own tokens.
  const painted = await waitFor("the bridge to report painted", async () => {
    const received = await session.execute("return window.__received;");
    const mine = received.filter((message) => message && message.transportToken === TOKEN);
    return mine.some((message) => message.type === "vantrel:painted") ? received : undefined;
  });
  const bridgeMessages = painted.filter(
    (message) => message && message.transportToken === TOKEN && ["vantrel:ready", "vantrel:painted"].includes(message.type));
  assert.deepEqual(
    bridgeMessages.map((message) => [message.type, message.transportToken]),
    [["vantrel:ready", TOKEN], ["vantrel:painted", TOKEN]]);
  // The page's own scripts came after the bridge in the document; by the time
  // it painted they had been parsed and refused.
  assert.deepEqual(painted.filter((message) => String(message.type).startsWith("rogue")), []);

  // The shell page itself runs no inline script either, and its policy is the
  // one the shell serves.
  const violation = await session.executeAsync(
    `const done = arguments[0];
     document.addEventListener("securitypolicyviolation",
       (event) => done([event.effectiveDirective, event.originalPolicy, window.__inlineRan === true]), { once: true });
     const script = document.createElement("script");
     script.textContent = "window.__inlineRan = true;";
     document.body.append(script);`);
  assert.equal(violation[0], "script-src-elem");
  assert.match(violation[1], /^default-src 'self'; /);
  assert.equal(violation[2], false);
});

test("a frame navigates only to about:srcdoc or about:blank; the top frame stays on the shell page", async () => {
  const { session } = driven();
  const targets = [
    ["about:blank", "about:blank"],
    ["data:text/html,<p>elsewhere</p>", "about:srcdoc"],
    ["vantrel://app/index.html", "about:srcdoc"],
    ["vantrel://app/frame-bridge.js", "about:srcdoc"],
    ["https://example.invalid/", "about:srcdoc"],
  ];
  const frames = [];
  for (const [index] of targets.entries())
    frames.push(await addWorldFrame(session, `frame${index}`, "<!doctype html><p>world</p>"));
  for (const [index, [target]] of targets.entries()) {
    await session.switchToFrame(frames[index]);
    await session.execute("location.href = arguments[0];", target);
    await session.switchToParentFrame();
  }
  // The allowed navigation lands well within the window in which every
  // refused one would have landed too.
  await waitFor("the frame's navigation to about:blank", async () =>
    (await frameAddress(session, frames[0])) === "about:blank" ? true : undefined);
  await holdsFor(1500, async () => {
    for (const [index, [target, expected]] of targets.entries())
      assert.equal(await frameAddress(session, frames[index]), expected, target);
  });

  // The top frame: a refused address leaves the page as it is...
  await session.execute("window.__marker = 1; location.href = 'https://example.invalid/';");
  const top = async () => session.execute("return [location.href, window.__marker === 1];");
  await holdsFor(1500, async () => assert.deepEqual(await top(), ["vantrel://app/index.html", true]));
  // ...and about:blank, which WebKit commits before it can be stopped, brings
  // the shell page back.
  await session.execute("location.href = 'about:blank';");
  await waitFor("the shell page to come back", async () => {
    const [address, marked] = await top();
    return address === "vantrel://app/index.html" && !marked ? true : undefined;
  });
  await waitForShellBooted(session);
  // A new window is never opened.
  assert.equal(await session.execute("return window.open('vantrel://app/index.html') === null;"), true);
});
