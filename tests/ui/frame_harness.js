"use strict";
// Loads a display page with the frame bridge into jsdom, with the parts of a
// browser jsdom lacks put under the test's control: the shell window the bridge
// posts to, timers and animation frames, the reduced-motion preference, the
// random sources, object addresses and image decoding.
//
// jsdom sets isTrusted only on events it fires itself (as a browser does for
// user input); `fireTrusted` uses that same path, so the bridge sees a key press
// or click exactly as it sees one from the user.

const fs = require("node:fs");
const path = require("node:path");
const nodeCrypto = require("node:crypto");
const { JSDOM } = require("jsdom");
const idlUtils = require("jsdom/lib/jsdom/living/generated/utils");
const { fireAnEvent } = require("jsdom/lib/jsdom/living/helpers/events");
const GeneratedKeyboardEvent = require("jsdom/lib/jsdom/living/generated/KeyboardEvent");
const GeneratedMouseEvent = require("jsdom/lib/jsdom/living/generated/MouseEvent");

const ROOT = path.resolve(__dirname, "..", "..");
const BRIDGE_SCRIPT = fs.readFileSync(path.join(ROOT, "ui", "frame-bridge.js"), "utf8");
const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
const WORLD_PAGE = fs.readFileSync(path.join(ROOT, "tests", "fixtures", "world_page", "turn_candidate.html"), "utf8");
const ENGINE_LOGO = fs.readFileSync(path.join(ROOT, "ui", "assets", "vantrel-engine-logo.png"));
const TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef";
const BRIDGE_MARKER = "<script data-vantrel-transport>";

// The page as the shell loads it: the bridge element right after the doctype,
// carrying the token as nonce and data-vantrel-token (no token: no attributes).
// `copies` adds further bridge elements, which the shell leaves without a token.
function displayPage(page, { token = TOKEN, copies = 1 } = {}) {
  const doctypeEnd = page.indexOf(">") + 1;
  const first =
    token === null ? BRIDGE_MARKER : `<script data-vantrel-transport nonce="${token}" data-vantrel-token="${token}">`;
  let bridges = `${first}${BRIDGE_SCRIPT}</script>`;
  for (let copy = 1; copy < copies; copy += 1) bridges += `${BRIDGE_MARKER}${BRIDGE_SCRIPT}</script>`;
  return page.slice(0, doctypeEnd) + bridges + page.slice(doctypeEnd);
}

// Replaces each [from, to] once, failing loudly when `from` is missing.
function edited(page, replacements) {
  let result = page;
  for (const [from, to] of replacements) {
    if (!result.includes(from)) throw new Error(`page has no ${JSON.stringify(from)}`);
    result = result.replace(from, to);
  }
  return result;
}

class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
    this.frameQueue = [];
  }

  install(window) {
    window.setTimeout = (callback, delay = 0) => this.add(callback, delay, false);
    window.setInterval = (callback, delay = 0) => this.add(callback, delay, true);
    window.clearTimeout = (id) => this.timers.delete(id);
    window.clearInterval = (id) => this.timers.delete(id);
    window.requestAnimationFrame = (callback) => {
      const id = this.nextId++;
      this.frameQueue.push({ id, callback });
      return id;
    };
    window.cancelAnimationFrame = (id) => {
      this.frameQueue = this.frameQueue.filter((entry) => entry.id !== id);
    };
  }

  add(callback, delay, repeat) {
    const id = this.nextId++;
    this.timers.set(id, { callback, delay: Math.max(0, delay), due: this.now + Math.max(0, delay), repeat });
    return id;
  }

  // Runs every timer due within the next `ms` milliseconds, in time order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let nextId = null;
      for (const [id, timer] of this.timers) {
        if (timer.due <= end && (nextId === null || timer.due < this.timers.get(nextId).due)) nextId = id;
      }
      if (nextId === null) break;
      const timer = this.timers.get(nextId);
      this.now = timer.due;
      if (timer.repeat) timer.due += timer.delay;
      else this.timers.delete(nextId);
      timer.callback();
    }
    this.now = end;
  }

  // Runs the callbacks queued for the next animation frame; those they queue wait
  // for the frame after.
  frame() {
    const entries = this.frameQueue;
    this.frameQueue = [];
    for (const { callback } of entries) callback(this.now);
  }
}

class ReducedMotionPreference {
  constructor(matches, legacyListenerOnly) {
    this.matches = matches;
    this.listeners = [];
    if (legacyListenerOnly) {
      this.addListener = (listener) => this.listeners.push(listener);
    } else {
      this.addEventListener = (type, listener) => {
        if (type === "change") this.listeners.push(listener);
      };
    }
  }

  set(matches) {
    this.matches = matches;
    for (const listener of this.listeners) listener({ matches });
  }
}

// Whether the frame is in view, as an intersection observer would report it
// (jsdom has no layout): each observer hears every change.
class FrameView {
  constructor() {
    this.callbacks = [];
  }

  install(window) {
    const view = this;
    window.IntersectionObserver = class {
      constructor(callback) {
        this.callback = callback;
      }

      observe() {
        view.callbacks.push(this.callback);
      }
    };
  }

  set(inView) {
    for (const callback of this.callbacks) callback([{ isIntersecting: inView }]);
  }
}

// Options: token, copies (see displayPage); reducedMotion and legacyMediaListener
// for the preference; getRandomValues and mathRandom to replace the two random
// sources (getRandomValues null: no cryptographic source at all).
async function openFrame(page, options = {}) {
  const clock = new FakeClock();
  const sent = [];
  const shell = {
    postMessage(data, targetOrigin) {
      // A browser clones the message; a value that cannot be cloned would throw there too.
      sent.push({ data: structuredClone(data), targetOrigin });
    },
  };
  const preference = new ReducedMotionPreference(Boolean(options.reducedMotion), Boolean(options.legacyMediaListener));
  const view = new FrameView();
  const objectAddresses = { created: [], revoked: [] };
  const images = [];
  // Where the layout puts every button (jsdom has no layout).
  const buttonBox = { left: 496, right: 600, top: 310, bottom: 356, width: 104, height: 46 };
  let domContentLoaded;
  const loaded = new Promise((resolve) => {
    domContentLoaded = resolve;
  });

  const dom = new JSDOM(displayPage(page, options), {
    runScripts: "dangerously",
    beforeParse(window) {
      clock.install(window);
      view.install(window);
      Object.defineProperty(window, "parent", { get: () => shell, configurable: true });
      window.matchMedia = (query) => {
        if (query !== "(prefers-reduced-motion: reduce)") throw new Error(`unexpected media query ${query}`);
        return preference;
      };
      const getRandomValues =
        options.getRandomValues === undefined ? (array) => nodeCrypto.randomFillSync(array) : options.getRandomValues;
      Object.defineProperty(window, "crypto", {
        get: () => (getRandomValues === null ? undefined : { getRandomValues }),
        configurable: true,
      });
      if (options.mathRandom) window.Math.random = options.mathRandom;
      window.URL.createObjectURL = (blob) => {
        const address = `blob:frame/${objectAddresses.created.length + 1}`;
        objectAddresses.created.push({ address, blob });
        return address;
      };
      window.URL.revokeObjectURL = (address) => objectAddresses.revoked.push(address);
      // Images neither load nor decode in jsdom: record each one given an address
      // and let the test decide how it loads.
      const imagePrototype = window.HTMLImageElement.prototype;
      const source = Object.getOwnPropertyDescriptor(imagePrototype, "src");
      Object.defineProperty(imagePrototype, "src", {
        get() {
          return source.get.call(this);
        },
        set(value) {
          source.set.call(this, value);
          images.push(this);
        },
        configurable: true,
      });
      for (const [name, index] of [
        ["naturalWidth", 0],
        ["naturalHeight", 1],
      ]) {
        Object.defineProperty(imagePrototype, name, {
          get() {
            return this.testSize ? this.testSize[index] : 0;
          },
          configurable: true,
        });
      }
      window.HTMLButtonElement.prototype.getBoundingClientRect = () => ({ ...buttonBox });
      // No layout in jsdom: the rendered text of these plain pages is their text.
      Object.defineProperty(window.HTMLElement.prototype, "innerText", {
        get() {
          return this.textContent;
        },
        configurable: true,
      });
      window.document.addEventListener("DOMContentLoaded", () => domContentLoaded());
    },
  });
  await loaded;
  const window = dom.window;

  return {
    window,
    document: window.document,
    clock,
    preference,
    view,
    objectAddresses,
    images,
    buttonBox,
    shell,
    sent,
    sentTypes: () => sent.map((message) => message.data.type),
    messagesOf: (type) => sent.filter((message) => message.data.type === type).map((message) => message.data),
    // Delivers a message event as the browser would from `source` (the shell by default).
    deliver(data, source = shell) {
      window.dispatchEvent(new window.MessageEvent("message", { data, source }));
    },
    // Fires a keyboard or mouse event the way jsdom fires user input: trusted.
    // Returns true when no listener cancelled it.
    fireTrusted(target, type, init) {
      const generated = type.startsWith("key") ? GeneratedKeyboardEvent : GeneratedMouseEvent;
      return fireAnEvent(type, idlUtils.implForWrapper(target), generated, {
        bubbles: true,
        cancelable: true,
        composed: true,
        ...init,
      });
    },
    // Finishes loading a recorded image at the given natural size, or with an error.
    finishImage(image, size) {
      if (size === null) {
        image.dispatchEvent(new window.Event("error"));
        return;
      }
      image.testSize = size;
      image.dispatchEvent(new window.Event("load"));
    },
    close: () => window.close(),
  };
}

module.exports = {
  FakeClock,
  ReducedMotionPreference,
  BRIDGE_SCRIPT,
  TITLE_PAGE,
  WORLD_PAGE,
  ENGINE_LOGO,
  TOKEN,
  displayPage,
  edited,
  openFrame,
};
