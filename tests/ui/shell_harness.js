"use strict";
// Loads the shell page (ui/index.html with ui/app.js) into jsdom with the
// desktop shell's invoke function, the engine mark's fetch and decoding, timers,
// animation frames and the reduced-motion preference under the test's control.
//
// jsdom loads nothing into the two frames (it ignores srcdoc), so a frame
// "loads" only when the test fires its load event, and messages from a frame are
// delivered with that frame's window as their source. What the shell posts to a
// frame is recorded per frame.
//
// The shell's functions live in one closure; the harness appends one line to
// the script that hands a few of them to the test as `hooks`.

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { FakeClock, ReducedMotionPreference, ENGINE_LOGO, TITLE_PAGE, WORLD_PAGE, displayPage } = require("./frame_harness");

const ROOT = path.resolve(__dirname, "..", "..");
const SHELL_PAGE = fs
  .readFileSync(path.join(ROOT, "ui", "index.html"), "utf8")
  .replace('<script src="app.js" defer></script>', "");
const APP_SOURCE = fs.readFileSync(path.join(ROOT, "ui", "app.js"), "utf8");

const HOOKS = [
  "state",
  "Backend",
  "COMMANDS",
  "cleanError",
  "parseResult",
  "normalizeRuntime",
  "applyRuntime",
  "render",
  "setBusy",
  "showToast",
  "setHelpOpen",
  "positionTitleHelp",
  "secureFrameDocument",
  "readsBackAs",
  "vantrelTurnIntensity",
  "waitForFramePaint",
  "discardStagingFrame",
  "trustedInteraction",
  "operate",
  "resetEngine",
  "refreshModels",
];

function withHooks(source) {
  const end = source.lastIndexOf("})();");
  if (end < 0) throw new Error("app.js no longer ends with its closure");
  const hooks =
    `window.__shellHooks = { ${HOOKS.join(", ")}, ` +
    "frames: () => ({ active: activeFrame, standby: standbyFrame, staging: stagingFrame }) };\n";
  return source.slice(0, end) + hooks + source.slice(end);
}
const APP_WITH_HOOKS = withHooks(APP_SOURCE);

// A runtime snapshot as the native side answers it (JSON text, keys in order).
function snapshot({
  page = TITLE_PAGE,
  revision = "rev-title",
  connected = true,
  hasCredential = true,
  model = "openai/gpt-5.6-terra",
  wall = null,
} = {}) {
  return JSON.stringify({
    model,
    connected,
    has_credential: hasCredential,
    connection_error: wall ? wall.message : null,
    hard_wall: wall ? { kind: wall.kind, message: wall.message, occurred_at: "2025-03-01T09:30:00Z" } : null,
    revision,
    index_html: page,
    rendered_index_html: displayPage(page, { token: null }),
  });
}

// What list_models answers: always the four offered models, in this order.
const OFFERED_MODELS = Object.freeze([
  ["openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)"],
  ["openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)"],
  ["openai/gpt-5.6-luna", "GPT-5.6 Luna (affordable)"],
  ["openai/gpt-5.5", "GPT-5.5 (frontier)"],
]);
const offeredModels = () => OFFERED_MODELS.map(([id, name]) => ({ id, name, context_window: null }));

// The native side: each command answers through its handler (a value, a
// promise, or a thrown error text); every call is recorded.
class FakeNative {
  constructor(handlers = {}) {
    this.calls = [];
    this.current = snapshot();
    this.handlers = {
      bootstrap: () => this.current,
      runtime_state: () => this.current,
      list_models: offeredModels,
      cancel_turn: () => undefined,
      ...handlers,
    };
  }

  invoke(command, args) {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`command ${command} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  commands() {
    return this.calls.map((call) => call.command);
  }
}

// Options: native (a FakeNative), invoke (false: no invoke function at all),
// logo {ok, type, bytes, size}, reducedMotion, innerWidth.
async function openShell(options = {}) {
  const clock = new FakeClock();
  const native = options.native || new FakeNative();
  const logo = { ok: true, type: "image/png", bytes: ENGINE_LOGO, size: [512, 512], ...options.logo };
  const preference = new ReducedMotionPreference(Boolean(options.reducedMotion), false);
  const fetches = [];
  const objectAddresses = { created: [], revoked: [] };
  const posted = { "engine-frame": [], "engine-frame-next": [] };

  const dom = new JSDOM(SHELL_PAGE, {
    runScripts: "dangerously",
    pretendToBeVisual: true,
    url: "https://tauri.localhost/index.html",
    beforeParse(window) {
      clock.install(window);
      if (options.innerWidth) Object.defineProperty(window, "innerWidth", { value: options.innerWidth });
      if (options.invoke !== false) window.__vantrelInvoke = (command, args) => native.invoke(command, args);
      window.matchMedia = (query) => {
        if (query !== "(prefers-reduced-motion: reduce)") throw new Error(`unexpected media query ${query}`);
        return preference;
      };
      window.fetch = async (address, init) => {
        fetches.push({ address: String(address), init });
        return { ok: logo.ok, blob: async () => new Blob([logo.bytes], { type: logo.type }) };
      };
      window.URL.createObjectURL = (blob) => {
        const address = `blob:shell/${objectAddresses.created.length + 1}`;
        objectAddresses.created.push({ address, blob });
        return address;
      };
      window.URL.revokeObjectURL = (address) => objectAddresses.revoked.push(address);
      // Images do not decode in jsdom: every image decodes at the logo's size.
      const imagePrototype = window.HTMLImageElement.prototype;
      imagePrototype.decode = function decode() {
        return this.src.startsWith("blob:") ? Promise.resolve() : Promise.reject(new Error("not decodable"));
      };
      for (const [name, index] of [
        ["naturalWidth", 0],
        ["naturalHeight", 1],
      ]) {
        Object.defineProperty(imagePrototype, name, { get: () => logo.size[index], configurable: true });
      }
      // No layout in jsdom: an element is rendered unless it or an ancestor is hidden.
      Object.defineProperty(window.HTMLElement.prototype, "offsetParent", {
        get() {
          return this.closest("[hidden], .is-hidden") === null ? this.parentElement : null;
        },
        configurable: true,
      });
    },
  });
  const window = dom.window;
  const document = window.document;
  for (const id of Object.keys(posted)) {
    const frameWindow = document.getElementById(id).contentWindow;
    frameWindow.postMessage = (data, targetOrigin) => posted[id].push({ data, targetOrigin });
  }
  window.eval(APP_WITH_HOOKS);
  const hooks = window.__shellHooks;

  const shell = {
    window,
    document,
    clock,
    native,
    preference,
    fetches,
    objectAddresses,
    posted,
    hooks,
    state: hooks.state,
    byId: (id) => document.getElementById(id),
    frames: () => hooks.frames(),
    // Lets every pending promise continuation run (the shell awaits often).
    async settle() {
      for (let round = 0; round < 20; round += 1) await new Promise((resolve) => setImmediate(resolve));
    },
    async advance(ms) {
      clock.advance(ms);
      await shell.settle();
    },
    async frame() {
      clock.frame();
      await shell.settle();
    },
    // A message from a frame's document, as the browser delivers it.
    async deliverFrom(frame, data) {
      window.dispatchEvent(new window.MessageEvent("message", { data, source: frame.contentWindow }));
      await shell.settle();
    },
    async loadFrame(frame) {
      frame.dispatchEvent(new window.Event("load"));
      await shell.settle();
    },
    // What the shell posted to a frame since the last call, by type.
    takePosted(frame) {
      const list = posted[frame.id];
      return list.splice(0, list.length).map((entry) => entry.data);
    },
    // Start-up through to the first page committed by the settle timer.
    async started() {
      await shell.settle();
      await shell.advance(240);
      await shell.frame();
      return shell;
    },
    // Lets start-up's pending steps finish first: they touch the document.
    async close() {
      await shell.settle();
      window.close();
    },
  };
  return shell;
}

// The shell after start-up, with the native side answering `answer` (bootstrap
// and runtime_state) and the calls of start-up forgotten.
async function startedWith(answer, handlers = {}) {
  const native = new FakeNative(handlers);
  native.current = answer;
  const shell = await openShell({ native });
  await shell.started();
  native.calls.length = 0;
  return shell;
}

// The toast's text while it is shown, else null.
function shownToast(shell) {
  const toast = shell.byId("toast");
  return toast.hidden ? null : toast.textContent;
}

// A promise settled by the test: a native answer that arrives when told to.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// "accepted", or the sentence with which the shell's securing refuses a page.
function securingVerdict(shell, page) {
  try {
    shell.hooks.secureFrameDocument(page);
    return "accepted";
  } catch (error) {
    return error.message;
  }
}

module.exports = {
  deferred,
  FakeNative,
  OFFERED_MODELS,
  securingVerdict,
  TITLE_PAGE,
  WORLD_PAGE,
  displayPage,
  openShell,
  shownToast,
  snapshot,
  startedWith,
};
