"use strict";
// A small W3C WebDriver client over fetch: just the commands the end-to-end
// tests use, against one WebKitWebDriver process per session.

const { spawn } = require("node:child_process");
const net = require("node:net");

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
// How long the driver may take to start the program and open its session on
// a loaded machine.
const SESSION_START_LIMIT_MS = 90000;

class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command} failed (${status}): ${value && value.error}: ${value && value.message}`);
    this.status = status;
    this.value = value;
  }
}

// A port nothing listens on right now (the driver takes it a moment later).
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it returns something other than undefined, or fails
// after `timeoutMs` with `what` in the message. Every wait of the tests is
// one of these, never a fixed sleep.
async function waitFor(what, probe, { timeoutMs = 30000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

class WebDriverSession {
  constructor(driver, base, sessionId) {
    this.driver = driver;
    this.base = base;
    this.sessionId = sessionId;
  }

  // Starts WebKitWebDriver with `env` and opens a session on `binary`, which
  // the driver starts with `args` and "--automation"; or, given
  // `targetAddress` ("127.0.0.1:PORT"), on the program already running with
  // its webview's remote inspector there.
  static async start({ binary, args = [], env, onOutput, targetAddress }) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    driver.stdout.setEncoding("utf8");
    driver.stderr.setEncoding("utf8");
    if (onOutput) {
      driver.stdout.on("data", onOutput);
      driver.stderr.on("data", onOutput);
    }
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitFor("WebKitWebDriver to listen", async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
        const response = await fetch(`${base}/status`);
        const body = await response.json();
        return body.value && body.value.ready ? true : undefined;
      });
      // The driver may never answer (seen under load: the program had gone and
      // the request stayed open); the launch then fails here, its output kept,
      // instead of holding the run until ctest's limit.
      const browserOptions = targetAddress ? { targetAddress } : { binary, args: ["--automation", ...args] };
      const created = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": browserOptions } },
      }, AbortSignal.timeout(SESSION_START_LIMIT_MS)).catch((error) => {
        throw error.name === "TimeoutError"
          ? new Error(`WebKitWebDriver did not start a session on ${targetAddress || binary} within ${SESSION_START_LIMIT_MS} ms`)
          : error;
      });
      return new WebDriverSession(driver, base, created.sessionId);
    } catch (error) {
      driver.kill("SIGKILL");
      throw error;
    }
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.sessionId}${path}`, body);
  }

  // Runs `script` (a function body) in the current frame; `arguments` are `args`.
  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // As execute, with a callback as the last argument that ends the script.
  executeAsync(script, ...args) {
    return this.command("POST", "/execute/async", { script, args });
  }

  // Calls window.__vantrelInvoke in the current frame (without an argument
  // object when `args` is undefined) and reports how the promise settled:
  // { ok: true, value } or { ok: false, error, type }.
  invoke(command, args) {
    return this.executeAsync(
      `const [command, hasArgs, args, done] = arguments;
       const call = hasArgs ? window.__vantrelInvoke(command, args) : window.__vantrelInvoke(command);
       call.then(
         (value) => done({ ok: true, value: value === undefined ? "(undefined)" : value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      command,
      args !== undefined,
      args === undefined ? null : args,
    );
  }

  async findElement(selector) {
    const found = await this.command("POST", "/element", { using: "css selector", value: selector });
    return found;
  }

  switchToFrame(element) {
    return this.command("POST", "/frame", { id: element });
  }

  switchToParentFrame() {
    return this.command("POST", "/frame/parent", {});
  }

  windowRect() {
    return this.command("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }

  // The window's contents as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  // Clicks the element the selector finds first.
  async click(selector) {
    const element = await this.findElement(selector);
    return this.command("POST", `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  // Types `text` into the (empty) field the selector finds first, as a user
  // would: a click, then the keys. (WebKit's own "send keys to element" finds
  // no field focusable inside a sandboxed frame, although a click focuses it.)
  async type(selector, text) {
    await this.click(selector);
    return this.sendKeys(text);
  }

  // Presses keys on the focused element, one after the other (WebDriver key
  // codes, e.g. "\uE004" Tab); with `chord` all together, as Shift+Enter.
  sendKeys(keys, { chord = false } = {}) {
    const down = (key) => ({ type: "keyDown", value: key });
    const up = (key) => ({ type: "keyUp", value: key });
    const pressed = [...keys];
    return this.command("POST", "/actions", {
      actions: [{
        type: "key",
        id: "keyboard",
        actions: chord
          ? [...pressed.map(down), ...pressed.reverse().map(up)]
          : pressed.flatMap((key) => [down(key), up(key)]),
      }],
    });
  }

  // The text of the open user prompt (alert, confirm), or an error when none is open.
  alertText() {
    return this.command("GET", "/alert/text");
  }

  acceptAlert() {
    return this.command("POST", "/alert/accept", {});
  }

  closeWindow() {
    return this.command("DELETE", "/window");
  }

  // Ends the session and the driver; the caller ends the application itself.
  async end() {
    try {
      // A driver whose browser has gone may never answer.
      await request(this.base, "DELETE", `/session/${this.sessionId}`, undefined, AbortSignal.timeout(5000));
    } catch {
      // The application may already have gone; the driver is ended below either way.
    }
    this.driver.kill("SIGTERM");
  }
}

async function request(base, method, path, body, signal) {
  const response = await fetch(`${base}${path}`, {
    method,
    signal,
    headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) throw new WebDriverError(`${method} ${path}`, response.status, payload.value);
  return payload.value;
}

module.exports = { ELEMENT_KEY, WebDriverError, WebDriverSession, freePort, waitFor };
