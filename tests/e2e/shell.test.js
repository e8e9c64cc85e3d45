"use strict";
// The shell itself: the files it serves and their headers, window `main`,
// and what the webview leaves on disk.

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { ROOT, assert, drivenForFile, listFiles, x11Probe } = require("./harness.js");

const driven = drivenForFile();

const BRIDGE_HASH = crypto
  .createHash("sha256")
  .update(fs.readFileSync(path.join(ROOT, "ui", "frame-bridge.js")))
  .digest("base64");

// The window's policy, directive by directive in its fixed order.
const SHELL_POLICY = [
  "default-src 'self'",
  "img-src 'self' blob:",
  "style-src 'self' 'unsafe-inline'",
  `script-src 'self' 'sha256-${BRIDGE_HASH}'`,
  "connect-src 'self'",
  "frame-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
].join("; ");

// Fetches each address from the shell page: status, the two headers and the
// body as base64.
function fetchAll(session, addresses) {
  return session.executeAsync(
    `const [addresses, done] = arguments;
     const base64 = (buffer) => {
       let text = "";
       for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
       return btoa(text);
     };
     Promise.all(addresses.map((address) => fetch(address).then(
       async (response) => [address, response.status, response.headers.get("content-type"),
                            response.headers.get("content-security-policy"), base64(await response.arrayBuffer())],
       (error) => [address, "failed: " + error])))
       .then(done);`,
    addresses,
  );
}

test("the shell serves exactly its own files, each with its type and the window's policy", async () => {
  const { session } = driven();
  const served = [
    ["/index.html", "text/html; charset=utf-8", "ui/index.html"],
    ["/app.js", "text/javascript; charset=utf-8", "ui/app.js"],
    ["/styles.css", "text/css; charset=utf-8", "ui/styles.css"],
    ["/frame-bridge.js", "text/javascript; charset=utf-8", "ui/frame-bridge.js"],
    ["/assets/vantrel-engine-logo.png", "image/png", "ui/assets/vantrel-engine-logo.png"],
    ["/assets/vantrel-labs-stamp.png", "image/png", "ui/assets/vantrel-labs-stamp.png"],
    // The query is no part of the file's address.
    ["/index.html?view=1", "text/html; charset=utf-8", "ui/index.html"],
  ];
  const refused = [
    "/",
    "/index.htm",
    "/INDEX.HTML",
    "/assets/",
    "/assets/../index.html/",
    "/ui/app.js",
    "/app.js/",
    "/%2Findex.html",
    "/resources/app-config.json",
  ];
  const answers = await fetchAll(session, [...served.map(([address]) => address), ...refused]);
  for (const [index, [address, type, file]] of served.entries()) {
    const body = fs.readFileSync(path.join(ROOT, file)).toString("base64");
    assert.deepEqual(answers[index], [address, 200, type, SHELL_POLICY, body], address);
  }
  for (const [index, address] of refused.entries()) {
    const [, status, , policy, body] = answers[served.length + index];
    assert.deepEqual([status, policy, body], [404, SHELL_POLICY, ""], address);
  }
});

// The value of one key of the desktop entry the install puts in place.
function desktopEntryValue(key) {
  const entry = fs.readFileSync(path.join(ROOT, "resources", "ai.rizovozorez.vantrel-engine.desktop"), "utf8");
  const line = entry.split("\n").find((candidate) => candidate.startsWith(`${key}=`));
  assert.ok(line, `the desktop entry has no ${key}`);
  return line.slice(key.length + 1);
}

test("window main opens as configured and keeps its minimum size", async () => {
  const { session } = driven();
  assert.equal(await x11Probe("state", "Vantrel Engine"), "viewable");
  // A desktop ties the window to its entry by the class, both halves of it.
  const wmClass = desktopEntryValue("StartupWMClass");
  assert.equal(await x11Probe("class", "Vantrel Engine"), `${wmClass}\n${wmClass}`);
  // The entry's icon is the one the window shows, compiled in.
  assert.equal(desktopEntryValue("Icon"), wmClass);
  assert.deepEqual((await x11Probe("icons", "Vantrel Engine")).split("\n"),
    ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"]);
  // Xvfb's screen is 1600 by 1000 and has no window manager to move it.
  assert.deepEqual(await session.windowRect(), { x: 160, y: 100, width: 1280, height: 800 });
  const shrunk = await session.setWindowRect({ width: 400, height: 300 });
  assert.deepEqual([shrunk.width, shrunk.height], [900, 600]);
});

test("the webview keeps no data of its own on disk", async () => {
  const { session, env } = driven();
  // Something worth keeping if the webview kept anything: storage, a cookie, a cached fetch.
  await session.executeAsync(
    `const done = arguments[0];
     try { localStorage.setItem("probe", "1"); } catch {}
     try { sessionStorage.setItem("probe", "1"); } catch {}
     document.cookie = "probe=1";
     fetch("assets/vantrel-engine-logo.png", { cache: "force-cache" }).then(() => done(true), () => done(false));`);
  for (const folder of ["HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"])
    assert.deepEqual(listFiles(env[folder]), [], folder);
  // The GPU driver may keep compiled shaders; that cache holds no page data.
  const cached = listFiles(env.XDG_CACHE_HOME).filter((entry) => !entry.startsWith("mesa_shader_cache"));
  assert.deepEqual(cached, []);
});
