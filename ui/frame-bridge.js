// The one script that runs inside a world frame. The native side injects this
// exact text into every displayed page and the window's content security policy
// admits it by its SHA-256 digest, so any edit here changes that digest too (the
// build derives both from this file).
(() => {
  "use strict";

  const FRAME_MARKER = Symbol.for("vantrel.engine.frame-bridge.loaded");
  if (FRAME_MARKER in window) return;
  Object.defineProperty(window, FRAME_MARKER, {
    value: true,
    configurable: false,
    enumerable: false,
    writable: false,
  });

  // Read while this script is the only thing parsed after the doctype, so no page
  // element can clobber document.currentScript yet; the element then leaves the
  // tree so the page never sees the token.
  const bridgeElement = document.currentScript;
  const transportToken = (bridgeElement && bridgeElement.getAttribute("data-vantrel-token")) || "";
  if (bridgeElement) bridgeElement.remove();
  const shellWindow = window.parent;

  const TITLE_SUGGESTIONS = Object.freeze([
    "A tranquil lake with a boat in Northern California",
    "An overly abstract art museum",
    "Three boyband singers on stage",
    "A frontier town on the Vantrel",
    "A neolithic settlement",
    "Atlantis",
    "The Moon Restaurant",
    "The Clockwork Orchard",
    "Chinese New Year",
    "The Forgotten Ark",
    "City in the Permanent Hurricane",
    "The Last Library",
    "The Moving Silk Road",
    "Embassy to the Forest",
    "The Asteroid Casino",
    "After the Bronze Palaces",
    "Canal Manhattan",
    "The Circus Nation",
    "The Robot Monastery",
    "The Repeating Airport",
    "The Peacock Throne",
    "The Wayfinding Fleet",
    "The People Inside the Whale",
    "The Apocalypse Museum",
    "The Memory Market",
    "Boring corporate training",
  ]);

  const SUGGESTION_INTERVAL_MS = 3000;
  const SUGGESTION_FADE_MS = 360;
  const UINT32_RANGE = 4294967296;
  const RANDOM_REJECTION_LIMIT = 8;

  const MOTION_PROPERTIES = Object.freeze([
    Object.freeze(["animation", "none"]),
    Object.freeze(["animation-name", "none"]),
    Object.freeze(["animation-duration", "0s"]),
    Object.freeze(["animation-delay", "0s"]),
    Object.freeze(["animation-iteration-count", "1"]),
    Object.freeze(["animation-play-state", "paused"]),
    Object.freeze(["transition", "none"]),
    Object.freeze(["transition-property", "none"]),
    Object.freeze(["transition-duration", "0s"]),
    Object.freeze(["transition-delay", "0s"]),
    Object.freeze(["scroll-behavior", "auto"]),
  ]);
  // Forcing the two shorthands still resets these longhands as well; they are
  // saved with the others (never forced) so that switching reduced motion off
  // gives back every authored declaration, not only the eleven above.
  const MOTION_LONGHANDS_RESET_BY_SHORTHANDS = Object.freeze([
    "animation-timing-function",
    "animation-direction",
    "animation-fill-mode",
    "animation-composition",
    "animation-timeline",
    "transition-timing-function",
    "transition-behavior",
  ]);

  const MESSAGE_TYPES = Object.freeze({
    ready: "vantrel:ready",
    painted: "vantrel:painted",
    titleHelpAnchor: "vantrel:title-help-anchor",
    interaction: "vantrel:interaction",
    operationStart: "vantrel:operation-start",
    operationComplete: "vantrel:operation-complete",
    trustedAsset: "vantrel:trusted-asset",
  });

  const PAGE_APP = "vantrel-engine";
  const PAGE_VERSIONS = Object.freeze(["1", "2"]);
  const PAGE_KINDS = Object.freeze(["title", "world"]);
  const TRANSPORT_TOKEN_PATTERN = /^[a-f0-9]{48}$/;
  const EVENT_HANDLER_ATTRIBUTE = /^on[a-z0-9_-]+$/i;
  const OMITTED_ATTRIBUTES = Object.freeze(["value", "srcdoc", "style"]);
  const DESCRIBED_CLASS_LIMIT = 30;
  const DESCRIBED_TEXT_LIMIT = 2000;
  const DESCRIBED_ATTRIBUTE_LIMIT = 700;
  const WORLD_VALUE_LIMIT = 2000;
  const WORDMARK_TEXT = "Vantrel Engine";
  const LOGO_ASSET = "vantrel-engine-logo";
  const LOGO_BYTE_LIMIT = 163840;
  const LOGO_PIXELS = 512;
  const PNG_SIGNATURE = Object.freeze([137, 80, 78, 71, 13, 10, 26, 10]);

  const SELECTORS = Object.freeze({
    scene: "div.scene",
    fieldStyle: "style[data-vantrel-field]",
    stateLedger: "section#world-state[data-vantrel-state]",
    charterLedger: "section#world-charter[data-vantrel-charter]",
    titleForm: "form#world-form",
    worldField: 'input#world[name="world"][type="text"]',
    busyControls: "#world-form input, #world-form button",
    igniteButton: 'button.ignite-submit[type="submit"]',
    helpAnchor: "#ignite-submit",
    wordmark: "h1#vantrel-engine-title.wordmark",
    logoPlaceholder: 'span[data-vantrel-trusted-asset="vantrel-engine-logo"]',
  });

  const ruleOverrides = new Map();
  const inlineOverrides = new Map();
  let reducedMotion = false;
  let stillStyle = null;
  let bootedPage = null;
  let logoAddress = null;
  let logoHydrated = false;
  let suggestionCycle = [];
  let lastSuggestion = null;
  let helpAnchorFramePending = false;
  let inView = true;
  // Animation frame requests waiting for their frame, by id; and, while the
  // page is out of view, the callbacks held back until it is in view again.
  const pendingFrames = new Map();
  const framesHeldOutOfView = [];

  // The page kind when the document element carries the product identity, else null.
  function pageIdentity() {
    const root = document.documentElement;
    if (!root || root.getAttribute("data-vantrel-app") !== PAGE_APP) return null;
    if (!PAGE_VERSIONS.includes(root.getAttribute("data-vantrel-version"))) return null;
    const page = root.getAttribute("data-vantrel-page");
    return PAGE_KINDS.includes(page) ? page : null;
  }

  function post(type, fields) {
    shellWindow.postMessage({ type, ...fields, transportToken }, "*");
  }

  function authoredElements() {
    const root = document.documentElement;
    const body = document.body;
    if (!body) return root ? [root] : [];
    return [root, body, ...body.querySelectorAll("*")];
  }

  function bootTrustedPage() {
    const page = pageIdentity();
    if (page === null || !installTrustedEngineField(page)) return;
    bootedPage = page;
    installTrustedMotionPolicy();
    followPageView();
    installEditingGuard();
    neutraliseEditing();
    if (page === "title") {
      installWordmarkWave();
      startSuggestionRotation();
      installTitleFormTriggers();
    }
    onNextFrame(focusWorldInput);
    window.addEventListener("message", receiveShellMessage);
    post(MESSAGE_TYPES.ready, {});
    if (page === "title") {
      sendHelpAnchor();
      window.addEventListener("resize", scheduleHelpAnchor);
    }
    onNextFrame(() => onNextFrame(() => post(MESSAGE_TYPES.painted, {})));
  }

  // World pages boot only with a well-formed token and the exact field and ledger
  // layout; the ledgers are then hidden from view and from assistive technology.
  function installTrustedEngineField(page) {
    if (page === "title") return true;
    if (!TRANSPORT_TOKEN_PATTERN.test(transportToken)) return false;
    const scenes = document.querySelectorAll(SELECTORS.scene);
    const states = document.querySelectorAll(SELECTORS.stateLedger);
    const charters = document.querySelectorAll(SELECTORS.charterLedger);
    if (scenes.length !== 1 || states.length !== 1 || charters.length !== 1) return false;
    if (document.querySelectorAll(SELECTORS.fieldStyle).length > 1) return false;
    const scene = scenes[0];
    if (Object.getPrototypeOf(scene) !== HTMLDivElement.prototype || scene.shadowRoot !== null) return false;
    for (const ledger of [states[0], charters[0]]) {
      ledger.hidden = true;
      ledger.setAttribute("aria-hidden", "true");
    }
    return true;
  }

  function installTrustedMotionPolicy() {
    stillStyle = document.createElement("style");
    stillStyle.setAttribute("data-vantrel-trusted-motion", "still");
    const scope = [":root.vantrel-reduced-motion", ":root.vantrel-reduced-motion *"];
    const selectors = scope.flatMap((element) => [element, `${element}::before`, `${element}::after`]);
    const unseen = [":root.vantrel-out-of-view", ":root.vantrel-out-of-view *"].flatMap((element) => [
      element,
      `${element}::before`,
      `${element}::after`,
    ]);
    stillStyle.textContent =
      `${selectors.join(", ")} { animation: none !important; ` +
      "transition: none !important; scroll-behavior: auto !important; }\n" +
      `${unseen.join(", ")} { animation-play-state: paused !important; }`;
    (document.head || document.documentElement).appendChild(stillStyle);
    document.addEventListener("animationstart", stopDocumentMotion, true);
    document.addEventListener("transitionrun", stopDocumentMotion, true);
    if (typeof window.matchMedia !== "function") return;
    const preference = window.matchMedia("(prefers-reduced-motion: reduce)");
    applyReducedMotion(preference.matches);
    const follow = (event) => applyReducedMotion(event.matches);
    if (typeof preference.addEventListener === "function") preference.addEventListener("change", follow);
    else if (typeof preference.addListener === "function") preference.addListener(follow);
  }

  function applyReducedMotion(reduced) {
    reducedMotion = Boolean(reduced);
    document.documentElement.classList.toggle("vantrel-reduced-motion", reducedMotion);
    if (!reducedMotion) {
      restoreOverrides(ruleOverrides);
      restoreOverrides(inlineOverrides);
      return;
    }
    // Animations that start while the class takes effect are caught on the
    // next two frames.
    stopDocumentMotion();
    onNextFrame(() => {
      stopDocumentMotion();
      onNextFrame(stopDocumentMotion);
    });
  }

  function overrideMotion(overrides, declaration) {
    if (!overrides.has(declaration)) {
      const saved = [...MOTION_PROPERTIES.map(([property]) => property), ...MOTION_LONGHANDS_RESET_BY_SHORTHANDS].map(
        (property) => ({
          property,
          value: declaration.getPropertyValue(property),
          priority: declaration.getPropertyPriority(property),
        }),
      );
      overrides.set(declaration, saved);
    }
    for (const [property, still] of MOTION_PROPERTIES) declaration.setProperty(property, still, "important");
  }

  // Shorthands come first in the saved list, so a removed shorthand never wipes
  // a longhand restored after it.
  function restoreOverrides(overrides) {
    for (const [declaration, saved] of overrides) {
      for (const { property, value, priority } of saved) {
        if (value === "") declaration.removeProperty(property);
        else declaration.setProperty(property, value, priority);
      }
    }
    overrides.clear();
  }

  function declaresMotion(declaration) {
    return MOTION_PROPERTIES.some(([property]) => declaration.getPropertyValue(property) !== "");
  }

  function stopRuleMotion(rules) {
    for (const rule of rules) {
      if (rule.style && declaresMotion(rule.style)) overrideMotion(ruleOverrides, rule.style);
      if (rule.cssRules) stopRuleMotion(rule.cssRules);
    }
  }

  function computedMotion(element) {
    const computed = getComputedStyle(element);
    const names = computed.getPropertyValue("animation-name").split(",");
    const durations = computed.getPropertyValue("transition-duration").split(",");
    return (
      names.some((name) => name.trim() !== "" && name.trim() !== "none") ||
      durations.some((duration) => parseFloat(duration) > 0) ||
      computed.getPropertyValue("scroll-behavior") === "smooth"
    );
  }

  function stopDocumentMotion() {
    if (!reducedMotion) return;
    for (const sheet of document.styleSheets) {
      if (sheet.ownerNode === stillStyle) continue;
      let rules;
      try {
        rules = sheet.cssRules;
      } catch {
        continue;
      }
      if (rules) stopRuleMotion(rules);
    }
    for (const element of authoredElements()) {
      if (computedMotion(element)) overrideMotion(inlineOverrides, element.style);
    }
    if (typeof document.getAnimations === "function") {
      for (const animation of document.getAnimations()) animation.cancel();
    }
  }

  // A page out of view (the shell does not display its frame, as behind the
  // connection wall) holds still: its animations pause and the suggestions
  // stop turning, so the webview draws no frames that nobody sees. Coming back
  // into view resumes them where they stood.
  function followPageView() {
    if (typeof IntersectionObserver !== "function") return;
    const observer = new IntersectionObserver((entries) => {
      inView = entries[entries.length - 1].isIntersecting;
      document.documentElement.classList.toggle("vantrel-out-of-view", !inView);
      if (inView) {
        for (const callback of framesHeldOutOfView.splice(0)) onNextFrame(callback);
        return;
      }
      for (const [id, callback] of pendingFrames) {
        cancelAnimationFrame(id);
        framesHeldOutOfView.push(callback);
      }
      pendingFrames.clear();
    });
    observer.observe(document.documentElement);
  }

  // The next animation frame, as requestAnimationFrame gives it, but never
  // asked for out of view: a frame out of view gets no animation frames, and
  // a request left waiting keeps the webview waking for them all the same.
  // Out of view the callback waits until the page is in view again.
  function onNextFrame(callback) {
    if (!inView) {
      framesHeldOutOfView.push(callback);
      return;
    }
    const id = requestAnimationFrame((time) => {
      pendingFrames.delete(id);
      callback(time);
    });
    pendingFrames.set(id, callback);
  }

  function neutraliseEditing() {
    if (bootedPage !== "world") return;
    for (const element of authoredElements()) {
      const modify = getComputedStyle(element).getPropertyValue("-webkit-user-modify");
      if (!modify.startsWith("read-write")) continue;
      element.style.setProperty("-webkit-user-modify", "read-only", "important");
      element.style.setProperty("user-modify", "read-only", "important");
    }
  }

  function installEditingGuard() {
    if (bootedPage !== "world") return;
    document.addEventListener(
      "beforeinput",
      (event) => {
        neutraliseEditing();
        event.preventDefault();
      },
      true,
    );
    const neutraliseSoon = () => queueMicrotask(neutraliseEditing);
    document.addEventListener("pointerdown", neutraliseSoon, true);
    document.addEventListener("focusin", neutraliseSoon, true);
  }

  function setBusy(busy) {
    const root = document.documentElement;
    root.classList.toggle("vantrel-engine-busy", busy);
    if (busy) {
      root.setAttribute("aria-busy", "true");
      root.setAttribute("data-vantrel-trusted-busy", "engine");
    } else if (root.getAttribute("data-vantrel-trusted-busy") === "engine") {
      // A page's own aria-busy is left alone.
      root.removeAttribute("aria-busy");
      root.removeAttribute("data-vantrel-trusted-busy");
    }
    for (const control of document.querySelectorAll(SELECTORS.busyControls)) control.disabled = busy;
    neutraliseEditing();
    stopDocumentMotion();
  }

  function titleForm() {
    if (bootedPage !== "title") return null;
    const forms = document.querySelectorAll(SELECTORS.titleForm);
    return forms.length === 1 && forms[0] instanceof HTMLFormElement ? forms[0] : null;
  }

  function worldInput(form) {
    const field = form ? form.querySelector(SELECTORS.worldField) : null;
    return field instanceof HTMLInputElement ? field : null;
  }

  function worldFields(form) {
    const field = worldInput(form);
    if (!field || field.disabled) return [];
    return [{ name: "world", id: "world", type: "text", value: field.value.slice(0, WORLD_VALUE_LIMIT) }];
  }

  function firstSubmitButton(form) {
    return Array.from(form.elements).find((control) => control.type === "submit") || null;
  }

  function submitWorld(form, submitter) {
    if (!form || form !== titleForm()) return;
    if (!form.checkValidity()) {
      form.reportValidity();
      return;
    }
    const fields = worldFields(form);
    if (fields.filter((field) => field.value.trim() !== "").length !== 1) return;
    // Described before the busy state disables the controls, as the user saw them.
    const interaction = {
      kind: "submit",
      target: describe(submitter || firstSubmitButton(form) || form),
      form: describe(form),
      fields,
      title: document.title,
      timestamp: new Date().toISOString(),
    };
    setBusy(true);
    post(MESSAGE_TYPES.interaction, { interaction });
  }

  function isComposing(event) {
    // WebKit marks the Enter that commits an input method's text with key code 229.
    return event.isComposing || event.keyCode === 229;
  }

  function installTitleFormTriggers() {
    document.addEventListener(
      "submit",
      (event) => {
        if (!event.isTrusted) return;
        const form = titleForm();
        if (!form || event.target !== form) return;
        event.preventDefault();
        submitWorld(form, event.submitter || null);
      },
      true,
    );
    document.addEventListener(
      "keydown",
      (event) => {
        if (!event.isTrusted || event.key !== "Enter" || isComposing(event)) return;
        const form = titleForm();
        const input = event.target;
        if (!form || !(input instanceof HTMLInputElement) || input.form !== form) return;
        // A modified Enter would otherwise submit implicitly.
        event.preventDefault();
        if (event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
        submitWorld(form, firstSubmitButton(form));
      },
      true,
    );
    document.addEventListener(
      "click",
      (event) => {
        const form = titleForm();
        const button = event.target instanceof Element ? event.target.closest(SELECTORS.igniteButton) : null;
        if (!form || !(button instanceof HTMLButtonElement) || button.disabled || button.form !== form) return;
        // A script-made click still activates the button, and the submit event
        // that activation fires is trusted; cancelling it keeps it from submitting.
        event.preventDefault();
        if (!event.isTrusted) return;
        submitWorld(form, button);
      },
      true,
    );
  }

  function cut(text, limit) {
    return text.length > limit ? text.slice(0, limit) : text;
  }

  function describe(element) {
    if (!(element instanceof Element)) return null;
    const rendered = typeof element.innerText === "string" ? element.innerText.trim() : "";
    const text = rendered !== "" ? rendered : (element.getAttribute("aria-label") || "").trim();
    const attributes = Object.create(null);
    for (const attribute of element.attributes) {
      const name = attribute.name;
      if (OMITTED_ATTRIBUTES.includes(name.toLowerCase()) || EVENT_HANDLER_ATTRIBUTE.test(name)) continue;
      attributes[name] = cut(attribute.value, DESCRIBED_ATTRIBUTE_LIMIT);
    }
    return {
      tag: element.tagName.toLowerCase(),
      id: element.id === "" ? null : element.id,
      classes: Array.from(element.classList).slice(0, DESCRIBED_CLASS_LIMIT),
      text: cut(text, DESCRIBED_TEXT_LIMIT),
      attributes,
    };
  }

  // An unbiased draw below bound from the cryptographic source, falling back to
  // the ordinary source after too many rejections or when the former fails.
  function randomIndex(bound) {
    const acceptedBelow = UINT32_RANGE - (UINT32_RANGE % bound);
    try {
      const draw = new Uint32Array(1);
      for (let attempt = 0; attempt < RANDOM_REJECTION_LIMIT; attempt += 1) {
        window.crypto.getRandomValues(draw);
        if (draw[0] < acceptedBelow) return draw[0] % bound;
      }
    } catch {
      // The ordinary source below.
    }
    return Math.floor(Math.random() * bound);
  }

  function newSuggestionCycle() {
    const cycle = [...TITLE_SUGGESTIONS];
    for (let position = cycle.length - 1; position >= 1; position -= 1) {
      const other = randomIndex(position + 1);
      [cycle[position], cycle[other]] = [cycle[other], cycle[position]];
    }
    if (cycle[0] === lastSuggestion) {
      const other = 1 + randomIndex(cycle.length - 1);
      [cycle[0], cycle[other]] = [cycle[other], cycle[0]];
    }
    return cycle;
  }

  function showNextSuggestion(input) {
    if (suggestionCycle.length === 0) suggestionCycle = newSuggestionCycle();
    lastSuggestion = suggestionCycle.shift();
    input.placeholder = lastSuggestion;
  }

  function startSuggestionRotation() {
    const input = worldInput(titleForm());
    if (!input) return;
    showNextSuggestion(input);
    setInterval(() => {
      if (!inView) return;
      if (reducedMotion) {
        showNextSuggestion(input);
        return;
      }
      const root = document.documentElement;
      root.classList.add("vantrel-suggestion-fade");
      setTimeout(() => {
        showNextSuggestion(input);
        root.classList.remove("vantrel-suggestion-fade");
      }, SUGGESTION_FADE_MS);
    }, SUGGESTION_INTERVAL_MS);
  }

  // The page draws its letters as inline blocks, and a line may break between
  // any two of them. So each word's letters sit in a wrapper that does not wrap,
  // and the space between the words is an ordinary inline space: a heading too
  // wide for its line breaks only there, and the space vanishes at the end of
  // the line as it does in plain text, so both lines stay centred.
  function installWordmarkWave() {
    const heading = document.querySelector(SELECTORS.wordmark);
    if (!(heading instanceof HTMLHeadingElement)) return;
    if (heading.getAttribute("data-vantrel-wave-ready") === "true") return;
    if (heading.textContent.trim() !== WORDMARK_TEXT) return;
    const parts = [];
    let word = null;
    Array.from(WORDMARK_TEXT).forEach((character, index) => {
      const letter = document.createElement("span");
      letter.className = "wordmark-letter";
      letter.setAttribute("aria-hidden", "true");
      letter.style.setProperty("--vantrel-letter-phase", String(index));
      letter.textContent = character;
      if (character === " ") {
        letter.style.display = "inline";
        letter.style.whiteSpace = "normal";
        parts.push(letter);
        word = null;
        return;
      }
      if (word === null) {
        word = document.createElement("span");
        word.style.whiteSpace = "nowrap";
        parts.push(word);
      }
      word.append(letter);
    });
    heading.replaceChildren(...parts);
    heading.setAttribute("aria-label", WORDMARK_TEXT);
    heading.setAttribute("data-vantrel-wave-ready", "true");
  }

  function focusWorldInput() {
    const input = worldInput(titleForm());
    if (input) input.focus({ preventScroll: true });
  }

  function sendHelpAnchor() {
    const button = document.querySelector(SELECTORS.helpAnchor);
    if (!(button instanceof HTMLButtonElement)) return;
    const box = button.getBoundingClientRect();
    post(MESSAGE_TYPES.titleHelpAnchor, { anchor: { right: box.right, top: box.top, height: box.height } });
  }

  function scheduleHelpAnchor() {
    if (helpAnchorFramePending) return;
    helpAnchorFramePending = true;
    onNextFrame(() => {
      helpAnchorFramePending = false;
      sendHelpAnchor();
    });
  }

  function isEngineLogoPng(bytes) {
    return (
      bytes instanceof Uint8Array &&
      bytes.length >= 1 &&
      bytes.length <= LOGO_BYTE_LIMIT &&
      PNG_SIGNATURE.every((value, index) => bytes[index] === value)
    );
  }

  function hydrateEngineLogo(payload) {
    if (logoHydrated || pageIdentity() !== "title") return;
    if (payload.asset !== LOGO_ASSET || !isEngineLogoPng(payload.bytes)) return;
    const placeholders = document.querySelectorAll(SELECTORS.logoPlaceholder);
    if (placeholders.length !== 1) return;
    const placeholder = placeholders[0];
    const address = URL.createObjectURL(new Blob([payload.bytes], { type: "image/png" }));
    const image = document.createElement("img");
    image.className = "vantrel-engine-logo";
    image.setAttribute("data-vantrel-trusted-asset", LOGO_ASSET);
    image.alt = "";
    image.setAttribute("aria-hidden", "true");
    image.setAttribute("draggable", "false");
    image.setAttribute("decoding", "async");
    image.addEventListener("load", () => {
      // A mark of another size, or one that lost the race to an earlier
      // message, is dropped and its address given back.
      const fits = image.naturalWidth === LOGO_PIXELS && image.naturalHeight === LOGO_PIXELS;
      if (!fits || logoHydrated || !placeholder.isConnected) {
        URL.revokeObjectURL(address);
        return;
      }
      logoHydrated = true;
      if (logoAddress !== null) URL.revokeObjectURL(logoAddress);
      logoAddress = address;
      placeholder.replaceWith(image);
    });
    image.addEventListener("error", () => URL.revokeObjectURL(address));
    image.src = address;
  }

  function receiveShellMessage(event) {
    if (event.source !== shellWindow) return;
    const data = event.data;
    if (data === null || typeof data !== "object" || data.transportToken !== transportToken) return;
    switch (data.type) {
      case MESSAGE_TYPES.operationStart:
        setBusy(true);
        break;
      case MESSAGE_TYPES.operationComplete:
        setBusy(false);
        break;
      case MESSAGE_TYPES.trustedAsset:
        hydrateEngineLogo(data);
        break;
      default:
        break;
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", bootTrustedPage, { once: true });
  } else {
    bootTrustedPage();
  }
})();
