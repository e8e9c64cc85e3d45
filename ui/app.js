// The shell page's script: everything the user touches outside the world page.
// It reaches the native side only through the commands below, shows each world
// page in one of two sandboxed frames after securing it once more on its own
// side, and derives every control from one `state` object in `render`.
(() => {
  "use strict";

  // ---------------------------------------------------------------------------
  // Constants

  const DEFAULT_MODEL = "openai/gpt-5.6-terra";
  const MODEL_PATTERN = "^[A-Za-z0-9._-]+/[A-Za-z0-9._:-]+$";
  const TURN_TIMEOUT_MS = 245000;
  const LOGO_MAX_BYTES = 524288;
  const LOGO_PIXELS = 512;
  const LOGO_ADDRESS = "assets/vantrel-engine-logo.png";
  const LOGO_ASSET = "vantrel-engine-logo";
  const ERROR_TEXT_LIMIT = 900;
  const TOAST_TEXT_LIMIT = 700;
  const TOAST_DURATION_MS = 5200;
  const MODEL_IDENTIFIER = new RegExp(MODEL_PATTERN);
  const DEFAULT_MODEL_NAME = "GPT-5.6 Terra (balanced)";
  const WORLD_INPUT_MAX_LENGTH = 2000;
  const UUID_BYTES = 16;

  // The connection wall's title and message.
  function wallTexts(title, message) {
    return Object.freeze({ title, message });
  }
  const BOOTING_WALL = wallTexts("Starting Vantrel Engine.", "Checking your saved connection…");
  const ACCOUNT_WALL = wallTexts(
    "Gateway account needs attention.",
    "Credits, budget, quota, or rate limits stopped the request. The current world is unchanged.",
  );
  const INTERRUPTED_WALL = wallTexts(
    "Connection interrupted.",
    "The Gateway or provider could not complete the request. The current world is unchanged.",
  );
  const OTHER_WALL = wallTexts("Connection required.", "Restore Vercel AI Gateway to continue. The current world is unchanged.");
  // By wall kind; no prototype, so no kind the native side sends can reach an
  // inherited member.
  const WALL_TEXTS = Object.freeze({
    __proto__: null,
    local_state: wallTexts("The current world is protected.", "Vantrel Engine needs local attention before it can continue."),
    missing_credential: wallTexts(
      "Connect the Engine.",
      "Enter your Vercel AI Gateway key once. After that, only the model selector remains.",
    ),
    authentication: wallTexts(
      "Key not accepted.",
      "Enter a working Vercel AI Gateway key to continue. The current world is unchanged.",
    ),
    credits: ACCOUNT_WALL,
    rate_limit: ACCOUNT_WALL,
    provider: INTERRUPTED_WALL,
    network: INTERRUPTED_WALL,
    invalid_response: INTERRUPTED_WALL,
    model: wallTexts("Choose another model.", "The stored key is still in place. Select an available model and continue."),
  });
  const LOCAL_STATE_FALLBACK = "Vantrel Engine could not open its local state. Nothing was changed.";
  // The kinds where the gateway account itself may be what needs attention.
  const ACCOUNT_PAGE_KINDS = Object.freeze(["credits", "rate_limit", "provider", "network", "model"]);
  const WALL_FOCUSABLE = "button:enabled, input:enabled, select:enabled, summary, [tabindex]";
  const CONNECT_LABELS = Object.freeze({ connect: "Connect Engine", model: "Use selected model", checking: "Checking…" });

  const FRAME_COMPOSITOR_SETTLE_MS = 240;
  const VANTREL_TURN_TIMEOUT_MS = 1400;
  const VANTREL_TURN_REDUCED_MS = 90;

  const ENGINE_PAGE_VERSION = "2";
  const LEGACY_ENGINE_PAGE_VERSION = "1";
  const FORBIDDEN_WORLD_SURFACES =
    "form, input, textarea, select, fieldset, output, datalist, option, optgroup, button, details, summary, dialog, " +
    "[contenteditable], [tabindex], [draggable], [accesskey], [autofocus], [popover], [popovertarget], " +
    "[popovertargetaction], [command], [commandfor], header.hud, main.dock, nav.options, .gearworks, " +
    "[data-vantrel-option], [data-vantrel-action], [data-vantrel-simulation-gearworks]";
  const FORBIDDEN_WORLD_ELEMENTS =
    "form, input, textarea, select, fieldset, output, datalist, option, optgroup, button, details, summary, dialog";
  const FORBIDDEN_WORLD_ATTRIBUTE_NAMES = Object.freeze([
    "contenteditable",
    "tabindex",
    "draggable",
    "accesskey",
    "autofocus",
    "popover",
    "popovertarget",
    "popovertargetaction",
    "command",
    "commandfor",
    "data-vantrel-option",
    "data-vantrel-action",
    "data-vantrel-simulation-gearworks",
  ]);

  const TRANSPORT_MARKER = "<script data-vantrel-transport>";
  const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";
  // The elements whose opening line feed the parser drops.
  const LINE_FEED_DROPPING_ELEMENTS = Object.freeze(["pre", "listing", "textarea"]);
  const CARRIAGE_RETURNS = /\r\n?/g;
  const TRANSPORT_TOKEN_BYTES = 24;
  const NARRATIVE_MAX_CODE_POINTS = 2000;
  const LEGACY_OPTION_KEYS = Object.freeze(["A", "B", "C"]);
  const PAGE_SELECTORS = Object.freeze({
    // link, base and meta http-equiv too: the frame's policies do not hold
    // them all (the webview opens a preconnect link's connection under every
    // one of them), and the native checks refuse each, so no shown page has one.
    resources:
      "a, area, img, picture, source, iframe, object, embed, svg, canvas, video, audio, track, " +
      "link, base, meta[http-equiv]",
    // Markup the frame's parser reads otherwise than the one here: a
    // template's content becomes a live shadow tree where declarative shadow
    // roots are made (in the frame, not here), noscript holds raw text only
    // where scripts run (in the frame, not here), and a style inside MathML or
    // SVG can be raw text in one reading and markup in the next. The native
    // checks refuse all three, so no shown page has one.
    misread: "template, noscript, math style, svg style",
    placeholder: '[data-vantrel-trusted-asset="vantrel-engine-logo"]',
    retiredGearworks: ".gearworks, vantrel-simulation-gears, [data-vantrel-simulation-gearworks]",
    titleForm: "form#world-form",
    titleInput: 'form#world-form > .world-shell > input#world[name="world"][type="text"]',
    titleButton: 'form#world-form > .world-shell > button.ignite-submit[type="submit"]',
    worldOnlyState: "nav.options, [data-vantrel-option], .scene, [data-vantrel-state], [data-vantrel-charter]",
    scene: "div.scene",
    charter: "section#world-charter[data-vantrel-charter]",
    ledger: "section#world-state[data-vantrel-state]",
    scenePanels:
      "h1, h2, h3, h4, h5, h6, p, header, footer, figcaption, blockquote, .caption, .title, .subtitle, " +
      ".description, [class*='world-title'], [class*='world-name'], [class*='description']",
    narration: "section.narration",
    legacyGroup: "nav.options",
    legacyDockedGroup: ".dock nav.options",
    legacyDockNarration: ".dock > section.narration",
    legacyDockParagraph: "main.dock > p",
  });
  // The white space the native page checks trim by (the Unicode White_Space
  // property). JavaScript's own \s differs in two characters (it lacks U+0085
  // and adds U+FEFF); reading a page with another set could refuse a page the
  // native side accepted and now displays.
  const WHITE_SPACE_CLASS = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
  const WHITE_SPACE_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`, "g");
  const WHITE_SPACE_ONLY = new RegExp(`^[${WHITE_SPACE_CLASS}]*$`);
  const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE_CLASS}]+|[${WHITE_SPACE_CLASS}]+$`, "g");
  // What the native side puts before the transport marker: optional white space
  // and the page's doctype.
  const DOCTYPE_PREFIX = new RegExp(`^[${WHITE_SPACE_CLASS}]*<!doctype html[^>]*>$`, "i");

  const MESSAGE_TYPES = Object.freeze({
    ready: "vantrel:ready",
    painted: "vantrel:painted",
    titleHelpAnchor: "vantrel:title-help-anchor",
    interaction: "vantrel:interaction",
    operationStart: "vantrel:operation-start",
    operationComplete: "vantrel:operation-complete",
    trustedAsset: "vantrel:trusted-asset",
  });

  const REVEAL_ANIMATION = "vantrel-turn-frame-reveal";
  const DISSOLVE_ANIMATION = "vantrel-turn-frame-dissolve";
  const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

  function command(name, payload = () => ({})) {
    return Object.freeze({ command: name, payload });
  }

  const COMMANDS = Object.freeze({
    bootstrap: command("bootstrap"),
    runtimeState: command("runtime_state"),
    listModels: command("list_models"),
    connectGateway: command("connect_gateway", ({ key, model }) => ({ key, model })),
    retryGateway: command("retry_gateway"),
    disconnectGateway: command("disconnect_gateway"),
    setModel: command("set_model", ({ model }) => ({ model })),
    resetEngine: command("reset_engine"),
    cancelTurn: command("cancel_turn"),
    openGatewayAccount: command("open_gateway_account"),
    interact: command("interact", ({ interaction }) => ({ interaction })),
  });

  Object.defineProperty(window, "__VANTREL_UI_COMMANDS__", {
    value: Object.freeze(Object.fromEntries(Object.entries(COMMANDS).map(([key, entry]) => [key, entry.command]))),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  // ---------------------------------------------------------------------------
  // Page elements and state

  const byId = (id) => document.getElementById(id);
  const dom = Object.freeze({
    skipLink: byId("skip-link"),
    appShell: byId("app-shell"),
    stage: byId("engine-stage"),
    sweep: byId("worldline-transition"),
    simulationUi: byId("simulation-ui"),
    simulationForm: byId("simulation-form"),
    simulationInput: byId("simulation-input"),
    simulationSubmit: byId("simulation-submit"),
    advanceButton: byId("advance-button"),
    narrative: byId("simulation-narrative"),
    modelControl: byId("model-control"),
    engineModel: byId("engine-model"),
    worldStamp: byId("world-stamp"),
    resetButton: byId("reset-button"),
    operationLock: byId("operation-lock"),
    operationLabel: byId("operation-label"),
    connectionWall: byId("connection-wall"),
    connectionPanel: byId("connection-panel"),
    connectionTitle: byId("connection-title"),
    connectionMessage: byId("connection-message"),
    connectionForm: byId("connection-form"),
    connectionKeyRow: byId("connection-key-row"),
    getKeyButton: byId("get-key-button"),
    gatewayKey: byId("gateway-key"),
    connectionModel: byId("connection-model"),
    connectButton: byId("connect-button"),
    recoveryActions: byId("recovery-actions"),
    retryButton: byId("retry-button"),
    gatewayAccountButton: byId("gateway-account-button"),
    replaceKeyButton: byId("replace-key-button"),
    forgetKeyButton: byId("forget-key-button"),
    connectionError: byId("connection-error"),
    toast: byId("toast"),
  });

  const helpBubbles = Object.freeze(
    ["title", "world"].map((scope) =>
      Object.freeze({
        scope,
        root: byId(`${scope}-help`),
        button: byId(`${scope}-help-button`),
        card: byId(`${scope}-help-card`),
      }),
    ),
  );

  const state = {
    booted: false,
    connected: false,
    hasCredential: false,
    model: DEFAULT_MODEL,
    indexHtml: "",
    revision: "",
    wall: null,
    runtimeUnavailable: false,
    busy: false,
    busyLabel: "Engine running",
    operationToken: 0,
    keyEntryRequested: false,
    framePage: "title",
    worldNarrative: "",
    helpOpen: "",
    focusBeforeBusy: null,
    titleHelpAnchor: null,
    activeFrameToken: "",
    activeFrameHtml: "",
    activeFrameRevision: "",
    stagingFrameToken: "",
    stagingFrameHtml: "",
    stagingFrameRevision: "",
    stagingFrameMetadata: null,
    frameRenderMode: "instant",
    forceFrameRender: false,
    framePaintPromise: Promise.resolve(true),
    frameDisplayPromise: Promise.resolve(true),
    framePaintResolve: null,
    // The animation frame that follows a load event, and the settle timer.
    framePaintTimer: null,
    framePaintFallbackTimer: null,
    framePaintToken: "",
    framePaintTarget: null,
    framePaintRequiresHandshake: false,
    focusBeforeFrameTransition: null,
    frameLoadListener: null,
    frameLoadTarget: null,
  };

  let trustedEngineLogoBytes = null;
  let toastTimer = null;
  let wallWasVisible = true;
  // A connection attempt is in flight: its button reads "Checking…".
  let wallConnecting = false;
  let activeFrame = byId("engine-frame");
  let standbyFrame = byId("engine-frame-next");
  let stagingFrame = null;
  let frameSequence = 0;
  let cancelFrameReveal = null;

  // ---------------------------------------------------------------------------
  // Commands

  function failureText(answer) {
    for (const text of [answer.error, answer.message]) {
      if (typeof text === "string" && text !== "") return text;
    }
    return "Vantrel Engine could not complete that action.";
  }

  const Backend = Object.freeze({
    // The desktop shell's invoke answers with the command's JSON, or rejects
    // with the command's error text.
    async call(method, input = {}) {
      if (!Object.prototype.hasOwnProperty.call(COMMANDS, method)) {
        throw new Error(`Unknown Vantrel Engine command: ${method}`);
      }
      const invoke = window.__vantrelInvoke;
      if (typeof invoke !== "function") throw new Error("Vantrel Engine’s desktop runtime is unavailable.");
      const entry = COMMANDS[method];
      const answer = await invoke(entry.command, entry.payload(input || {}));
      if (answer !== null && typeof answer === "object" && answer.ok === false) throw new Error(failureText(answer));
      return answer;
    },

    callWithTimeout(method, input, timeoutMs = TURN_TIMEOUT_MS) {
      let timer = null;
      const timeout = new Promise((resolve, reject) => {
        timer = setTimeout(() => {
          Backend.call("cancelTurn").catch(() => {});
          reject(new Error("The turn timed out and was cancelled. The current world is unchanged."));
        }, timeoutMs);
      });
      return Promise.race([Backend.call(method, input), timeout]).finally(() => clearTimeout(timer));
    },
  });

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error === null || error === undefined) return "";
    if (error.message !== undefined && error.message !== null) return String(error.message);
    return String(error);
  }

  // Native error texts arrive as their display text; the leading labels they
  // may carry mean nothing to the user.
  function cleanError(error) {
    return errorText(error)
      .replace(/^error:\s*/i, "")
      .replace(/^(?:gateway error|credential storage error):\s*/i, "")
      .slice(0, ERROR_TEXT_LIMIT);
  }

  function parseResult(raw) {
    if (raw === undefined || raw === null) return {};
    if (typeof raw !== "string") return raw;
    const text = raw.trim();
    if (text === "") return {};
    try {
      return JSON.parse(text);
    } catch {
      return {};
    }
  }

  // ---------------------------------------------------------------------------
  // Runtime model

  function isRecord(value) {
    return value !== null && typeof value === "object";
  }

  function normalizeRuntime(raw) {
    const envelope = parseResult(raw);
    const source = [envelope?.state, envelope?.runtime, envelope].find(isRecord) || {};
    const wall = source.hard_wall ?? source.hardWall;
    const page = source.rendered_index_html ?? source.renderedIndexHtml ?? source.index_html ?? source.indexHtml ?? "";
    const model = typeof source.model === "string" ? source.model.trim() : "";
    const kind = isRecord(wall) && wall.kind !== undefined && wall.kind !== null ? String(wall.kind) : "";
    return {
      connected: Boolean(source.connected),
      hasCredential: Boolean(source.has_credential ?? source.hasCredential),
      model: model !== "" ? model : state.model,
      indexHtml: typeof page === "string" ? page : state.indexHtml,
      revision: typeof source.revision === "string" ? source.revision : state.revision,
      wall: isRecord(wall)
        ? { kind: kind !== "" ? kind : "unknown", message: cleanError(wall.message ?? source.connection_error ?? "") }
        : null,
    };
  }

  function applyRuntime(raw, { frameMode = "instant" } = {}) {
    const record = normalizeRuntime(raw);
    const revisionChanged = state.revision !== "" && record.revision !== "" && record.revision !== state.revision;
    Object.assign(state, record);
    // The turn reveal runs only for a new revision.
    state.frameRenderMode = frameMode === "worldline" && revisionChanged ? "worldline" : "instant";
    state.booted = true;
    state.runtimeUnavailable = false;
    if (state.connected) state.keyEntryRequested = false;
    render();
    return record;
  }

  function engineBlocked() {
    return !state.booted || !state.connected || state.runtimeUnavailable;
  }

  // A start-up or bootstrap failure: the engine stays blocked behind a local
  // state wall until a retry succeeds.
  function blockRuntime(error) {
    state.booted = true;
    state.connected = false;
    state.runtimeUnavailable = true;
    state.wall = { kind: "local_state", message: cleanError(error) };
    render();
  }

  // ---------------------------------------------------------------------------
  // Rendering

  function setInert(element, inert) {
    element.toggleAttribute("inert", inert);
  }

  function stagedFrameWaiting() {
    return stagingFrame !== null;
  }

  function render() {
    renderFrame();

    const blocked = engineBlocked();
    const interactionLocked = state.busy || stagedFrameWaiting();
    const chromeLive = state.booted && state.connected && !state.runtimeUnavailable;
    const onTitle = state.framePage === "title";

    setInert(dom.appShell, blocked);
    dom.appShell.setAttribute("aria-busy", interactionLocked ? "true" : "false");

    dom.resetButton.disabled = !state.booted || state.runtimeUnavailable;

    dom.modelControl.hidden = !(chromeLive && onTitle);
    dom.engineModel.disabled = interactionLocked;
    setInert(dom.modelControl, interactionLocked);
    for (const select of [dom.engineModel, dom.connectionModel]) {
      if (document.activeElement !== select) select.value = state.model;
    }

    dom.worldStamp.hidden = !(chromeLive && !onTitle);
    dom.worldStamp.classList.toggle("is-working", state.busy);

    dom.simulationUi.hidden = !(chromeLive && !onTitle);
    dom.simulationInput.disabled = interactionLocked;
    dom.advanceButton.disabled = interactionLocked;
    const narrative = onTitle ? "" : state.worldNarrative;
    if (dom.narrative.textContent !== narrative) {
      dom.narrative.textContent = narrative;
      dom.narrative.scrollTop = 0;
    }
    dom.narrative.tabIndex = interactionLocked ? -1 : 0;

    const titleHelp = helpBubbles[0];
    titleHelp.root.hidden = !(chromeLive && onTitle);
    for (const bubble of helpBubbles) {
      setInert(bubble.root, interactionLocked);
      bubble.button.disabled = interactionLocked;
    }
    if (interactionLocked && state.helpOpen !== "") setHelpOpen("");

    setInert(activeFrame, interactionLocked);
    setInert(standbyFrame, true);
    standbyFrame.setAttribute("aria-hidden", "true");
    standbyFrame.tabIndex = -1;
    if (interactionLocked) {
      activeFrame.tabIndex = -1;
      dom.skipLink.tabIndex = -1;
      dom.skipLink.setAttribute("aria-hidden", "true");
    } else {
      activeFrame.removeAttribute("tabindex");
      dom.skipLink.removeAttribute("tabindex");
      dom.skipLink.removeAttribute("aria-hidden");
    }

    dom.operationLock.hidden = !(state.busy && !onTitle);
    dom.operationLabel.textContent = state.busyLabel;

    for (const control of dom.connectionWall.querySelectorAll("button, input, select")) control.disabled = state.busy;

    renderSubmitAvailability();
    renderConnectionWall(blocked);
  }

  // ---------------------------------------------------------------------------
  // Busy lock, focus, toast and help bubbles

  function canTakeFocus(element) {
    return (
      element instanceof HTMLElement &&
      element.isConnected &&
      !element.hidden &&
      element.closest("[inert]") === null &&
      !element.disabled &&
      element.offsetParent !== null
    );
  }

  function focusOnNextFrame(target, stillWanted) {
    requestAnimationFrame(() => {
      if (stillWanted() && canTakeFocus(target)) target.focus({ preventScroll: true });
    });
  }

  function setBusy(busy, label) {
    const wasBusy = state.busy;
    if (busy && !wasBusy) {
      const focused = document.activeElement;
      state.focusBeforeBusy = focused instanceof HTMLElement ? focused : null;
    }
    state.busy = busy;
    if (typeof label === "string") state.busyLabel = label;
    render();
    postToFrame(busy ? MESSAGE_TYPES.operationStart : MESSAGE_TYPES.operationComplete);
    if (!busy && wasBusy) restoreFocusAfterBusy();
  }

  function restoreFocusAfterBusy() {
    const remembered = state.focusBeforeBusy;
    state.focusBeforeBusy = null;
    if (engineBlocked()) return;
    let target;
    if (state.framePage === "world") {
      target = remembered === dom.simulationInput || remembered === dom.advanceButton ? remembered : dom.simulationInput;
    } else {
      target = remembered === dom.engineModel ? dom.engineModel : activeFrame;
    }
    focusOnNextFrame(target, () => !state.busy);
  }

  function showToast(message, duration = TOAST_DURATION_MS) {
    if (toastTimer !== null) clearTimeout(toastTimer);
    dom.toast.textContent = String(message).slice(0, TOAST_TEXT_LIMIT);
    dom.toast.hidden = false;
    toastTimer = setTimeout(() => {
      toastTimer = null;
      dom.toast.hidden = true;
    }, duration);
  }

  async function refreshAfterError() {
    try {
      applyRuntime(await Backend.call("runtimeState"));
    } catch {
      // The last trusted page stays on screen.
    }
  }

  function setHelpOpen(scope) {
    state.helpOpen = scope === "title" || scope === "world" ? scope : "";
    for (const bubble of helpBubbles) {
      const open = bubble.scope === state.helpOpen;
      bubble.root.classList.toggle("is-open", open);
      bubble.button.setAttribute("aria-expanded", open ? "true" : "false");
      bubble.card.hidden = !open;
    }
  }

  function installHelpBubble(bubble) {
    const { scope, root, button } = bubble;
    const closeUnlessFocused = () => {
      if (state.helpOpen === scope && !root.contains(document.activeElement)) setHelpOpen("");
    };
    root.addEventListener("pointerenter", () => setHelpOpen(scope));
    root.addEventListener("pointerleave", closeUnlessFocused);
    root.addEventListener("focusin", () => setHelpOpen(scope));
    root.addEventListener("focusout", () => requestAnimationFrame(closeUnlessFocused));
    button.addEventListener("click", (event) => {
      // A keyboard activation carries no pointer detail: it toggles.
      if (event.detail === 0 && state.helpOpen === scope) setHelpOpen("");
      else setHelpOpen(scope);
    });
  }

  function closeHelpOnOutsidePress(event) {
    if (state.helpOpen === "") return;
    if (helpBubbles.some((bubble) => bubble.root.contains(event.target))) return;
    setHelpOpen("");
  }

  function closeHelpOnEscape(event) {
    if (event.key !== "Escape" || state.helpOpen === "") return;
    const bubble = helpBubbles.find((candidate) => candidate.scope === state.helpOpen);
    setHelpOpen("");
    bubble.button.focus({ preventScroll: true });
  }

  function positionTitleHelp(anchor) {
    if (!isRecord(anchor)) return;
    const right = Number(anchor.right);
    const top = Number(anchor.top);
    const height = Number(anchor.height);
    if (!Number.isFinite(right) || !Number.isFinite(top) || !Number.isFinite(height) || height <= 0) return;
    state.titleHelpAnchor = { right, top, height };
    const root = helpBubbles[0].root;
    root.style.left = `${Math.min(window.innerWidth - 50, right + 14)}px`;
    root.style.top = `${top + height / 2}px`;
    root.style.transform = "translateY(-50%)";
  }

  // ---------------------------------------------------------------------------
  // Frame document securing

  function randomBytes(count) {
    const bytes = new Uint8Array(count);
    window.crypto.getRandomValues(bytes);
    return bytes;
  }

  function hexOf(bytes) {
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  function transportToken() {
    return hexOf(randomBytes(TRANSPORT_TOKEN_BYTES));
  }

  function framePolicy(token) {
    return (
      `default-src 'none'; script-src 'nonce-${token}'; style-src 'unsafe-inline'; img-src blob:; ` +
      "font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; form-action 'none'; " +
      "base-uri 'none'; navigate-to 'none'"
    );
  }

  function trimWhiteSpace(text) {
    return text.replace(EDGE_WHITE_SPACE, "");
  }

  function collapseWhiteSpace(text) {
    return trimWhiteSpace(text.replace(WHITE_SPACE_RUN, " "));
  }

  // The frame shows the secured document, which always begins with a plain
  // doctype; reading the page the same way keeps an old or unusual doctype, or
  // white space the parser does not skip, from changing how it is read here
  // (quirks mode matches classes without case; text before a doctype moves the
  // injected bridge into the body). The native checks read the stored page,
  // where neither happens.
  function withPlainDoctype(page, markerAt) {
    const prefix = page.slice(0, markerAt);
    return DOCTYPE_PREFIX.test(prefix) ? `<!doctype html>${page.slice(markerAt)}` : page;
  }

  function removeAll(root, selector) {
    for (const element of root.querySelectorAll(selector)) element.remove();
  }

  function dropsOpeningLineFeed(element) {
    return element.namespaceURI === HTML_NAMESPACE && LINE_FEED_DROPPING_ELEMENTS.includes(element.localName);
  }

  // The text the other reading of a text node holds. Two losses of the
  // serialiser create no markup and are allowed: a carriage return (only a
  // character reference puts one in the tree) is written as it stands and read
  // back as a line feed, and a line feed that opens a pre, listing or textarea
  // is written without the extra one the parser drops there.
  function rereadText(text) {
    const data = text.data.replace(CARRIAGE_RETURNS, "\n");
    const opensDroppingElement = text.previousSibling === null && dropsOpeningLineFeed(text.parentNode);
    return opensDroppingElement && data.startsWith("\n") ? data.slice(1) : data;
  }

  // The node the other reading has in place of this node's first child: past
  // a text that reads back empty.
  function rereadFirstChild(node) {
    const child = node.firstChild;
    const skipped =
      child !== null && child.nodeType === Node.TEXT_NODE && dropsOpeningLineFeed(node) && rereadText(child) === "";
    return skipped ? child.nextSibling : child;
  }

  // By qualified name, in order: the parser gives an attribute its namespace
  // from its element's namespace and its name, both compared, and reading the
  // attribute nodes themselves costs several times as much.
  function sameAttributes(checked, reread) {
    const ours = checked.getAttributeNames();
    const theirs = reread.getAttributeNames();
    if (ours.length !== theirs.length) return false;
    for (let index = 0; index < ours.length; index += 1) {
      const name = ours[index];
      if (name !== theirs[index]) return false;
      if (checked.getAttribute(name).replace(CARRIAGE_RETURNS, "\n") !== reread.getAttribute(name)) return false;
    }
    return true;
  }

  function sameNode(checked, reread) {
    if (checked.nodeType !== reread.nodeType) return false;
    if (checked.nodeType === Node.TEXT_NODE) return rereadText(checked) === reread.data;
    if (checked.nodeType !== Node.ELEMENT_NODE) return checked.data === reread.data;
    return (
      checked.namespaceURI === reread.namespaceURI &&
      checked.localName === reread.localName &&
      sameAttributes(checked, reread)
    );
  }

  // Walks both trees in document order at once, node by node; a loop rather
  // than recursion, since pages nest deeply.
  function sameTree(checked, reread) {
    let ours = checked;
    let theirs = reread;
    for (;;) {
      if (!sameNode(ours, theirs)) return false;
      const ourChild = rereadFirstChild(ours);
      const theirChild = theirs.firstChild;
      if (ourChild !== null || theirChild !== null) {
        if (ourChild === null || theirChild === null) return false;
        ours = ourChild;
        theirs = theirChild;
        continue;
      }
      // Up to the nearest node with a next sibling, in both trees alike.
      for (;;) {
        if (ours === checked) return true;
        const ourNext = ours.nextSibling;
        const theirNext = theirs.nextSibling;
        if (ourNext !== null || theirNext !== null) {
          if (ourNext === null || theirNext === null) return false;
          ours = ourNext;
          theirs = theirNext;
          break;
        }
        ours = ours.parentNode;
        theirs = theirs.parentNode;
      }
    }
  }

  // The frame parses the secured text afresh, while every check above held for
  // the tree it was written from; the two must be the same tree. Markup the
  // serialiser cannot write faithfully (elements nested where the parser would
  // not put them, raw text inside foreign content) reads back otherwise and
  // could bring an unchecked element into the frame.
  function readsBackAs(root, html) {
    const reread = new DOMParser().parseFromString(html, "text/html").documentElement;
    // Texts the removals left side by side, or that a parser split, are one
    // text in the other reading.
    root.normalize();
    reread.normalize();
    return sameTree(root, reread);
  }

  function secureFrameDocument(html) {
    const token = transportToken();
    const page = String(html);
    const markerAt = page.indexOf(TRANSPORT_MARKER);
    if (markerAt < 0) throw new Error("Vantrel Engine’s trusted page transport is missing.");
    const transport = `<script data-vantrel-transport nonce="${token}" data-vantrel-token="${token}">`;
    const tagged = page.slice(0, markerAt) + transport + page.slice(markerAt + TRANSPORT_MARKER.length);
    const doc = new DOMParser().parseFromString(withPlainDoctype(tagged, markerAt), "text/html");
    const root = doc.documentElement;

    const version = root.getAttribute("data-vantrel-version");
    const pageKind = root.getAttribute("data-vantrel-page");
    if (
      root.getAttribute("data-vantrel-app") !== "vantrel-engine" ||
      (version !== ENGINE_PAGE_VERSION && version !== LEGACY_ENGINE_PAGE_VERSION) ||
      (pageKind !== "title" && pageKind !== "world")
    ) {
      throw new Error("Vantrel Engine’s current page has an invalid product identity.");
    }

    if (doc.querySelector(PAGE_SELECTORS.resources) !== null) {
      throw new Error("Vantrel Engine’s generated page contains an untrusted resource element.");
    }
    if (doc.querySelector(PAGE_SELECTORS.misread) !== null) {
      throw new Error("Vantrel Engine’s generated page contains a template, noscript or foreign style element.");
    }

    const placeholders = doc.querySelectorAll(PAGE_SELECTORS.placeholder);
    let narrative = "";
    let intensity = "0.500";
    if (pageKind === "title") {
      if (placeholders.length !== 1) throw new Error("Vantrel Engine’s opening page is missing its trusted mark.");
      validateTitlePage(doc);
    } else {
      if (placeholders.length !== 0) throw new Error("Vantrel Engine’s world page cannot request a bundled asset.");
      const world = validateWorldPage(doc, version);
      narrative = world.narrative;
      intensity = world.intensity;
      // The shell shows the narration in its own panel.
      if (version === ENGINE_PAGE_VERSION) world.narrativeElement.remove();
      else sanitizeLegacyWorldPage(doc);
      removeAll(doc, PAGE_SELECTORS.retiredGearworks);
    }

    const policy = doc.createElement("meta");
    policy.setAttribute("http-equiv", "Content-Security-Policy");
    policy.setAttribute("content", framePolicy(token));
    doc.head.prepend(policy);

    const secured = `<!doctype html>${root.outerHTML}`;
    if (!readsBackAs(root, secured)) {
      throw new Error("Vantrel Engine’s secured page would not reach its frame as it was checked.");
    }
    return {
      html: secured,
      token,
      page: pageKind,
      narrative,
      intensity,
      titleHelpAnchor: null,
    };
  }

  function validateTitlePage(doc) {
    if (
      doc.querySelectorAll(PAGE_SELECTORS.titleForm).length !== 1 ||
      doc.querySelectorAll(PAGE_SELECTORS.titleInput).length !== 1 ||
      doc.querySelectorAll(PAGE_SELECTORS.titleButton).length !== 1
    ) {
      throw new Error("Vantrel Engine’s opening page is missing its exact ignition control.");
    }
    const input = doc.querySelector(PAGE_SELECTORS.titleInput);
    const button = doc.querySelector(PAGE_SELECTORS.titleButton);
    if (!input.required || input.maxLength !== 2000 || button.textContent.trim() !== "Ignite") {
      throw new Error("Vantrel Engine’s opening control changed outside the trusted contract.");
    }
    if (doc.querySelector(PAGE_SELECTORS.worldOnlyState) !== null) {
      throw new Error("Vantrel Engine’s opening page contains world-only state.");
    }
  }

  function validateWorldPage(doc, version) {
    const scenes = doc.querySelectorAll(PAGE_SELECTORS.scene);
    const charters = doc.querySelectorAll(PAGE_SELECTORS.charter);
    const ledgers = doc.querySelectorAll(PAGE_SELECTORS.ledger);
    if (scenes.length !== 1 || charters.length !== 1 || ledgers.length !== 1) {
      throw new Error("Vantrel Engine’s running world is missing its field or ledger.");
    }
    const [scene, charter, ledger] = [scenes[0], charters[0], ledgers[0]];
    removeAll(scene, PAGE_SELECTORS.scenePanels);
    if (version === ENGINE_PAGE_VERSION) return validateCurrentWorld(doc, scene, charter, ledger);
    return validateLegacyWorld(doc, ledger);
  }

  function validateCurrentWorld(doc, scene, charter, ledger) {
    if (doc.querySelector(FORBIDDEN_WORLD_SURFACES) !== null) {
      throw new Error("Vantrel Engine’s running world contains an untrusted input control.");
    }
    const narrations = doc.querySelectorAll(PAGE_SELECTORS.narration);
    if (narrations.length !== 1 || narrations[0].children.length !== 0) {
      throw new Error("Vantrel Engine’s running world is missing its exact narration.");
    }
    const narrativeElement = narrations[0];
    const narrative = collapseWhiteSpace(narrativeElement.textContent);
    if (narrative === "" || Array.from(narrative).length > NARRATIVE_MAX_CODE_POINTS) {
      throw new Error("Vantrel Engine’s running world narration is outside the trusted contract.");
    }
    const body = doc.body;
    const regions = [scene, narrativeElement, charter, ledger];
    const children = Array.from(body.children);
    const looseText = Array.from(body.childNodes).some(
      (node) => node.nodeType === Node.TEXT_NODE && !WHITE_SPACE_ONLY.test(node.data),
    );
    if (
      children.length !== regions.length ||
      children.some((child, index) => child !== regions[index]) ||
      looseText
    ) {
      throw new Error("Vantrel Engine’s visible authored world must remain inside its scene.");
    }
    return { narrative, narrativeElement, intensity: vantrelTurnIntensity(ledger.textContent) };
  }

  function directChildren(element, selector) {
    return Array.from(element.children).filter((child) => child.matches(selector));
  }

  function validateLegacyWorld(doc, ledger) {
    const groups = doc.querySelectorAll(PAGE_SELECTORS.legacyGroup);
    const docked = doc.querySelectorAll(PAGE_SELECTORS.legacyDockedGroup);
    const buttons = groups.length === 1 ? directChildren(groups[0], "button.option") : [];
    if (groups.length !== 1 || docked.length !== 1 || groups[0] !== docked[0] || buttons.length !== 3) {
      throw new Error("Vantrel Engine’s legacy world is missing its three historical choices.");
    }
    LEGACY_OPTION_KEYS.forEach((key, index) => {
      const button = buttons[index];
      const keySpans = directChildren(button, "span.opt-key");
      const textSpans = directChildren(button, "span.opt-text");
      if (
        button.getAttribute("type") !== "button" ||
        button.getAttribute("data-vantrel-action") !== "choose-option" ||
        button.getAttribute("data-vantrel-option") !== key ||
        keySpans.length !== 1 ||
        trimWhiteSpace(keySpans[0].textContent) !== key ||
        textSpans.length !== 1 ||
        trimWhiteSpace(textSpans[0].textContent) === ""
      ) {
        throw new Error("Vantrel Engine’s legacy world is outside the trusted contract.");
      }
    });
    const narrativeElement =
      doc.querySelector(PAGE_SELECTORS.legacyDockNarration) || doc.querySelector(PAGE_SELECTORS.legacyDockParagraph);
    return {
      narrative: narrativeElement ? collapseWhiteSpace(narrativeElement.textContent) : "",
      narrativeElement,
      intensity: vantrelTurnIntensity(ledger.textContent),
    };
  }

  // Removes the chrome of the earlier A/B/C layout; the shell's own controls
  // replace it.
  function sanitizeLegacyWorldPage(doc) {
    removeAll(doc, "header.hud");
    removeAll(doc, "nav.options");
    removeAll(doc, ".dock");
    removeAll(doc, PAGE_SELECTORS.retiredGearworks);
    // From the last match to the first, so nested controls unwrap fully.
    for (const element of Array.from(doc.querySelectorAll(FORBIDDEN_WORLD_ELEMENTS)).reverse()) {
      element.replaceWith(...element.childNodes);
    }
    for (const element of doc.querySelectorAll("*")) {
      for (const name of FORBIDDEN_WORLD_ATTRIBUTE_NAMES) element.removeAttribute(name);
    }
  }

  function vantrelTurnIntensity(ledgerText) {
    const text = String(ledgerText ?? "");
    const entropyMatch = /\bENTROPY\s*[:=]\s*(\d+(?:\.\d+)?)/i.exec(text);
    const entropy = entropyMatch ? Number(entropyMatch[1]) : 0.5;
    let largestDelta = 0;
    for (const match of text.matchAll(/(?:Δ|DELTA)\s*([+-]?\d+(?:\.\d+)?)/gi)) {
      largestDelta = Math.max(largestDelta, Math.abs(Number(match[1])));
    }
    return Math.min(0.98, Math.max(0.38, entropy, 0.42 + 6 * largestDelta)).toFixed(3);
  }

  // ---------------------------------------------------------------------------
  // World frames

  function giveStandbyLook(frame) {
    frame.classList.remove("is-active");
    frame.classList.add("is-standby");
    setInert(frame, true);
    frame.tabIndex = -1;
    frame.setAttribute("aria-hidden", "true");
    frame.title = "Next Vantrel Engine world";
  }

  function giveActiveLook(frame) {
    frame.classList.remove("is-standby");
    frame.classList.add("is-active");
    frame.removeAttribute("aria-hidden");
    frame.removeAttribute("tabindex");
    frame.title = "Vantrel Engine";
  }

  function sameDocument(html, revision, shownHtml, shownRevision) {
    return html === shownHtml && (revision === "" || revision === shownRevision);
  }

  function renderFrame() {
    const mode = state.frameRenderMode;
    const forced = state.forceFrameRender;
    state.frameRenderMode = "instant";
    state.forceFrameRender = false;

    const html = state.indexHtml;
    const revision = state.revision;
    if (html === "") return;
    if (!forced && sameDocument(html, revision, state.activeFrameHtml, state.activeFrameRevision)) {
      if (stagingFrame !== null) discardStagingFrame();
      state.frameDisplayPromise = Promise.resolve(true);
      return;
    }
    if (stagingFrame !== null && sameDocument(html, revision, state.stagingFrameHtml, state.stagingFrameRevision)) return;

    let secured;
    try {
      secured = secureFrameDocument(html);
    } catch (error) {
      // The visible frame keeps the last page that passed.
      discardStagingFrame();
      state.runtimeUnavailable = true;
      state.connected = false;
      state.wall = { kind: "local_state", message: cleanError(error) };
      renderConnectionWall(true);
      return;
    }
    const reveal =
      mode === "worldline" && state.activeFrameToken !== "" && revision !== "" && revision !== state.activeFrameRevision;
    stageFrameDocument(secured, reveal);
  }

  function stageFrameDocument(secured, reveal) {
    discardStagingFrame({ restoreFocus: false, preserveFocus: true });
    if (!state.busy && state.focusBeforeFrameTransition === null) {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused !== document.body) state.focusBeforeFrameTransition = focused;
    }
    frameSequence += 1;
    const sequence = frameSequence;
    const target = state.activeFrameToken !== "" ? standbyFrame : activeFrame;
    const intoStandby = target === standbyFrame;
    stagingFrame = target;
    state.stagingFrameToken = secured.token;
    state.stagingFrameHtml = state.indexHtml;
    state.stagingFrameRevision = state.revision;
    state.stagingFrameMetadata = secured;
    if (intoStandby) {
      if (reveal) dom.stage.classList.add("vantrel-turn-staging");
      giveStandbyLook(target);
    }
    // A reveal waits for the bridge's own word that the page painted; the
    // settle timer bounds the wait either way.
    const painted = beginFramePaintWait(target, secured.token, reveal);
    target.srcdoc = secured.html;
    state.framePaintFallbackTimer = setTimeout(
      () => resolveFramePaint(target, secured.token),
      FRAME_COMPOSITOR_SETTLE_MS,
    );
    state.frameDisplayPromise = painted.then((wasPainted) => {
      const newest = sequence === frameSequence;
      if (!wasPainted || !newest || stagingFrame !== target) {
        if (newest) discardStagingFrame();
        return false;
      }
      if (reveal && intoStandby) return revealStagedFrame(sequence, target);
      commitStagedFrame(sequence, target);
      return true;
    });
  }

  function clearFramePaintTimers() {
    if (state.framePaintTimer !== null) cancelAnimationFrame(state.framePaintTimer);
    if (state.framePaintFallbackTimer !== null) clearTimeout(state.framePaintFallbackTimer);
    state.framePaintTimer = null;
    state.framePaintFallbackTimer = null;
  }

  function removeFrameLoadListener() {
    if (state.frameLoadTarget !== null) state.frameLoadTarget.removeEventListener("load", state.frameLoadListener);
    state.frameLoadListener = null;
    state.frameLoadTarget = null;
  }

  function settleFramePaint(painted) {
    const resolve = state.framePaintResolve;
    state.framePaintResolve = null;
    if (resolve !== null) resolve(painted);
  }

  function beginFramePaintWait(target, token, requiresHandshake) {
    clearFramePaintTimers();
    settleFramePaint(false);
    removeFrameLoadListener();
    state.framePaintTarget = target;
    state.framePaintToken = token;
    state.framePaintRequiresHandshake = requiresHandshake;
    state.framePaintPromise = new Promise((resolve) => {
      state.framePaintResolve = resolve;
    });
    const listener = () => {
      removeFrameLoadListener();
      if (requiresHandshake) return;
      state.framePaintTimer = requestAnimationFrame(() => {
        state.framePaintTimer = requestAnimationFrame(() => resolveFramePaint(target, token));
      });
    };
    target.addEventListener("load", listener);
    state.frameLoadListener = listener;
    state.frameLoadTarget = target;
    return state.framePaintPromise;
  }

  function resolveFramePaint(target, token) {
    if (state.framePaintResolve === null || state.framePaintTarget !== target || state.framePaintToken !== token) return;
    clearFramePaintTimers();
    settleFramePaint(true);
  }

  async function waitForFramePaint() {
    if (!(await state.frameDisplayPromise)) {
      throw new Error("Vantrel Engine could not verify the next frame. The visible world was preserved.");
    }
  }

  function prefersReducedMotion() {
    return typeof window.matchMedia === "function" && window.matchMedia(REDUCED_MOTION_QUERY).matches;
  }

  function clearRevealStyles(frame) {
    if (frame !== null) frame.style.removeProperty("animation");
    dom.sweep.style.removeProperty("animation");
    dom.sweep.style.removeProperty("opacity");
  }

  function revealStagedFrame(sequence, target) {
    return new Promise((resolve) => {
      const reduced = prefersReducedMotion();
      dom.stage.style.setProperty("--vantrel-turn-intensity", state.stagingFrameMetadata.intensity);
      if (reduced) {
        target.style.animation = `${DISSOLVE_ANIMATION} ${VANTREL_TURN_REDUCED_MS}ms linear both`;
        dom.sweep.style.animation = "none";
        dom.sweep.style.opacity = "0";
      }
      const expected = reduced ? DISSOLVE_ANIMATION : REVEAL_ANIMATION;
      const stillCurrent = () => sequence === frameSequence && stagingFrame === target;
      let finished = false;
      let timer = null;

      const stop = () => {
        finished = true;
        clearTimeout(timer);
        target.removeEventListener("animationend", onAnimationEnd);
        if (cancelFrameReveal === cancel) cancelFrameReveal = null;
      };
      const finish = () => {
        if (finished) return;
        stop();
        dom.stage.classList.remove("vantrel-turn-revealing");
        clearRevealStyles(target);
        if (stillCurrent()) {
          commitStagedFrame(sequence, target);
          resolve(true);
        } else {
          resolve(false);
        }
      };
      const cancel = () => {
        if (finished) return;
        stop();
        resolve(false);
      };
      function onAnimationEnd(event) {
        if (event.target === target && event.animationName === expected) finish();
      }

      cancelFrameReveal = cancel;
      target.addEventListener("animationend", onAnimationEnd);
      timer = setTimeout(finish, VANTREL_TURN_TIMEOUT_MS);
      requestAnimationFrame(() => {
        if (!finished && stillCurrent()) dom.stage.classList.add("vantrel-turn-revealing");
      });
    });
  }

  function clearStagingFields() {
    stagingFrame = null;
    state.stagingFrameToken = "";
    state.stagingFrameHtml = "";
    state.stagingFrameRevision = "";
    state.stagingFrameMetadata = null;
  }

  function forgetFramePaint() {
    state.framePaintTarget = null;
    state.framePaintToken = "";
    state.framePaintRequiresHandshake = false;
  }

  function commitStagedFrame(sequence, target) {
    const secured = state.stagingFrameMetadata;
    if (sequence !== frameSequence || stagingFrame !== target || secured === null) return;
    if (target !== activeFrame) {
      const former = activeFrame;
      activeFrame = target;
      standbyFrame = former;
      giveActiveLook(target);
      giveStandbyLook(former);
    }
    state.activeFrameToken = state.stagingFrameToken;
    state.activeFrameHtml = state.stagingFrameHtml;
    state.activeFrameRevision = state.stagingFrameRevision;

    if (secured.page !== state.framePage) setHelpOpen("");
    state.framePage = secured.page;
    state.worldNarrative = secured.narrative;
    state.titleHelpAnchor = null;
    if (secured.titleHelpAnchor) positionTitleHelp(secured.titleHelpAnchor);

    clearStagingFields();
    forgetFramePaint();
    dom.stage.classList.remove("vantrel-turn-staging");

    setInert(activeFrame, state.busy);
    activeFrame.removeAttribute("aria-hidden");
    dom.skipLink.setAttribute("href", `#${activeFrame.id}`);

    standbyFrame.srcdoc = "";
    render();
    restoreFrameTransitionFocus();
  }

  function discardStagingFrame({ restoreFocus = true, preserveFocus = false } = {}) {
    if (cancelFrameReveal !== null) cancelFrameReveal();
    clearFramePaintTimers();
    removeFrameLoadListener();
    settleFramePaint(false);
    forgetFramePaint();
    if (stagingFrame !== null) {
      stagingFrame.style.removeProperty("animation");
      if (stagingFrame !== activeFrame) stagingFrame.srcdoc = "";
    }
    clearStagingFields();
    dom.stage.classList.remove("vantrel-turn-revealing", "vantrel-turn-staging");
    clearRevealStyles(null);
    if (restoreFocus) restoreFrameTransitionFocus();
    else if (!preserveFocus) state.focusBeforeFrameTransition = null;
  }

  function restoreFrameTransitionFocus() {
    const remembered = state.focusBeforeFrameTransition;
    state.focusBeforeFrameTransition = null;
    if (remembered === null) return;
    requestAnimationFrame(() => {
      // The former active frame is now the standby one: its page moved.
      const target = remembered === standbyFrame ? activeFrame : remembered;
      if (state.busy || stagingFrame !== null || engineBlocked()) return;
      if (canTakeFocus(target)) target.focus({ preventScroll: true });
    });
  }

  // The token of the document a frame holds now: a staged document replaced
  // whatever the frame held before.
  function frameToken(frame) {
    if (frame !== null && frame === stagingFrame) return state.stagingFrameToken;
    if (frame !== null && frame === activeFrame) return state.activeFrameToken;
    return "";
  }

  function postToFrame(type, target = activeFrame, fields = {}) {
    const token = frameToken(target);
    if (token === "" || target.contentWindow === null) return;
    target.contentWindow.postMessage({ type, ...fields, transportToken: token }, "*");
  }

  // ---------------------------------------------------------------------------
  // Frame messages

  function messageSender(source) {
    if (stagingFrame !== null && source === stagingFrame.contentWindow) return stagingFrame;
    if (source === activeFrame.contentWindow) return activeFrame;
    return null;
  }

  function receiveFrameMessage(event) {
    const data = event.data;
    if (!isRecord(data)) return;
    const frame = messageSender(event.source);
    if (frame === null) return;
    const token = frameToken(frame);
    if (token === "" || data.transportToken !== token) return;
    switch (data.type) {
      case MESSAGE_TYPES.painted:
        resolveFramePaint(frame, token);
        break;
      case MESSAGE_TYPES.ready:
        if (trustedEngineLogoBytes !== null) {
          postToFrame(MESSAGE_TYPES.trustedAsset, frame, {
            asset: LOGO_ASSET,
            bytes: new Uint8Array(trustedEngineLogoBytes),
          });
        }
        postToFrame(state.busy ? MESSAGE_TYPES.operationStart : MESSAGE_TYPES.operationComplete, frame);
        break;
      case MESSAGE_TYPES.titleHelpAnchor:
        if (frame === stagingFrame) state.stagingFrameMetadata.titleHelpAnchor = data.anchor;
        else positionTitleHelp(data.anchor);
        break;
      case MESSAGE_TYPES.interaction:
        if (frame === activeFrame && frame !== stagingFrame && state.framePage === "title") operate(data.interaction);
        break;
      default:
        break;
    }
  }

  // ---------------------------------------------------------------------------
  // Connection wall and model choice

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function connectLabel(modelRecovery) {
    return modelRecovery ? CONNECT_LABELS.model : CONNECT_LABELS.connect;
  }

  // What the wall shows, derived from the state on every render.
  function connectionWallView() {
    const booting = !state.booted;
    let kind = "";
    if (state.runtimeUnavailable) kind = "local_state";
    else if (state.wall !== null) kind = state.wall.kind;
    else if (!state.connected) kind = "missing_credential";
    const message = state.runtimeUnavailable ? state.wall?.message || LOCAL_STATE_FALLBACK : state.wall?.message || "";
    const needsKey = state.keyEntryRequested || kind === "missing_credential" || kind === "authentication";
    // A refused model with a working stored key needs only another model.
    const modelRecovery = kind === "model" && state.hasCredential && !state.keyEntryRequested;
    const showForm = !booting && !state.runtimeUnavailable && (needsKey || modelRecovery);
    const texts = booting ? BOOTING_WALL : WALL_TEXTS[kind] ?? OTHER_WALL;
    // Model recovery keeps the recovery actions beside its form: without
    // "Use a different key" a stored key that no model accepts could never
    // be replaced or forgotten.
    const canRecover = !booting && (!showForm || modelRecovery);
    return { kind, message, modelRecovery, showForm, canRecover, texts };
  }

  function wallShown() {
    return !dom.connectionWall.classList.contains("is-hidden");
  }

  function renderConnectionWall(blocked) {
    const view = connectionWallView();
    dom.connectionWall.classList.toggle("is-hidden", !blocked);

    dom.connectionForm.hidden = !view.showForm;
    dom.connectionKeyRow.hidden = view.modelRecovery;
    dom.gatewayKey.hidden = view.modelRecovery;
    dom.gatewayKey.required = !view.modelRecovery;
    setText(dom.connectButton, wallConnecting ? CONNECT_LABELS.checking : connectLabel(view.modelRecovery));

    dom.recoveryActions.hidden = !view.canRecover;
    dom.gatewayAccountButton.hidden = !ACCOUNT_PAGE_KINDS.includes(view.kind);
    const keyActions = state.hasCredential && !state.runtimeUnavailable;
    dom.replaceKeyButton.hidden = !keyActions;
    dom.forgetKeyButton.hidden = !keyActions;

    setText(dom.connectionTitle, view.texts.title);
    setText(dom.connectionMessage, view.texts.message);
    setText(dom.connectionError, view.message);
    dom.connectionError.hidden = view.message === "";

    focusConnectionWall(blocked, view);
    wallWasVisible = blocked;
  }

  function focusConnectionWall(blocked, view) {
    const focusOutside = () => !dom.connectionWall.contains(document.activeElement);
    if (blocked && !wallWasVisible) {
      let target = dom.retryButton;
      if (view.modelRecovery) target = dom.connectionModel;
      else if (view.showForm) target = dom.gatewayKey;
      requestAnimationFrame(() => {
        if (!wallShown()) return;
        (canTakeFocus(target) ? target : dom.connectionPanel).focus({ preventScroll: true });
      });
    } else if (blocked && focusOutside()) {
      requestAnimationFrame(() => {
        if (wallShown() && focusOutside()) dom.connectionPanel.focus({ preventScroll: true });
      });
    } else if (!blocked && wallWasVisible) {
      focusOnNextFrame(activeFrame, () => !wallShown());
    }
  }

  // A modal wall: Tab stays inside it and Escape does not dismiss it.
  function trapWallFocus(event) {
    if (!wallShown()) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (event.key !== "Tab") return;
    const focusable = Array.from(dom.connectionWall.querySelectorAll(WALL_FOCUSABLE)).filter(
      (element) => !element.hidden && element.offsetParent !== null,
    );
    const moveTo = (element) => {
      event.preventDefault();
      element.focus();
    };
    if (focusable.length === 0) {
      moveTo(dom.connectionPanel);
      return;
    }
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    const focused = document.activeElement;
    if (!dom.connectionWall.contains(focused)) moveTo(event.shiftKey ? last : first);
    else if (event.shiftKey && focused === first) moveTo(last);
    else if (!event.shiftKey && focused === last) moveTo(first);
  }

  // Fails with the wall's sentence when the answer left the engine blocked.
  function requireConnected(record, fallback) {
    if (!record.connected) throw new Error(record.wall?.message || fallback);
  }

  async function connectFromWall(event) {
    event.preventDefault();
    if (state.busy) return;
    const model = dom.connectionModel.value.trim() || DEFAULT_MODEL;
    const modelRecovery = connectionWallView().modelRecovery;
    if (!MODEL_IDENTIFIER.test(model)) {
      showToast("Use a model identifier in provider/model form.");
      dom.connectionModel.focus({ preventScroll: true });
      return;
    }
    const key = dom.gatewayKey.value.trim();
    if (!modelRecovery && key === "") {
      showToast("Enter a Vercel AI Gateway key.");
      dom.gatewayKey.focus({ preventScroll: true });
      return;
    }
    setBusy(true, "Checking Gateway");
    wallConnecting = true;
    setText(dom.connectButton, CONNECT_LABELS.checking);
    try {
      const answer = modelRecovery
        ? await Backend.call("setModel", { model })
        : await Backend.call("connectGateway", { key, model });
      requireConnected(applyRuntime(answer), "Vercel AI Gateway did not accept the connection.");
      await waitForFramePaint();
      await refreshModels();
    } catch (error) {
      await refreshAfterError();
      showToast(cleanError(error));
    } finally {
      // The key never stays in the page after an attempt.
      dom.gatewayKey.value = "";
      wallConnecting = false;
      setText(dom.connectButton, connectLabel(modelRecovery));
      setBusy(false);
    }
  }

  async function retryGateway() {
    if (state.busy) return;
    if (state.runtimeUnavailable) {
      // Start over: the page on display is secured again even when unchanged.
      state.runtimeUnavailable = false;
      state.forceFrameRender = true;
      await bootstrap();
      return;
    }
    setBusy(true, "Checking Gateway");
    try {
      requireConnected(applyRuntime(await Backend.call("retryGateway")), "The Gateway connection is not ready.");
      await waitForFramePaint();
    } catch (error) {
      await refreshAfterError();
      showToast(cleanError(error));
    } finally {
      setBusy(false);
    }
  }

  async function disconnectGateway() {
    if (state.busy || !state.hasCredential) return;
    const question = "Forget the stored Vercel AI Gateway key? The current world will remain on this computer.";
    if (!window.confirm(question)) return;
    setBusy(true, "Forgetting key");
    try {
      applyRuntime(await Backend.call("disconnectGateway"));
    } catch (error) {
      showToast(cleanError(error));
    } finally {
      setBusy(false);
    }
  }

  async function openGatewayAccount() {
    try {
      await Backend.call("openGatewayAccount");
    } catch (error) {
      showToast(cleanError(error));
    }
  }

  function useDifferentKey() {
    state.keyEntryRequested = true;
    render();
    focusOnNextFrame(dom.gatewayKey, () => true);
  }

  async function changeModel() {
    if (state.busy || !state.connected) return;
    const select = dom.engineModel;
    const model = select.value.trim();
    if (!MODEL_IDENTIFIER.test(model) || model === state.model) {
      select.value = state.model;
      return;
    }
    const previous = state.model;
    setBusy(true, "Changing model");
    try {
      applyRuntime(await Backend.call("setModel", { model }));
      showToast("Model changed. The current world was preserved.");
    } catch (error) {
      select.value = previous;
      await refreshAfterError();
      showToast(cleanError(error));
    } finally {
      setBusy(false);
    }
  }

  function offeredModels(answer) {
    if (!Array.isArray(answer)) return [];
    return answer
      .filter((item) => isRecord(item) && typeof item.id === "string" && MODEL_IDENTIFIER.test(item.id))
      .map((item) => ({
        id: item.id,
        name: item.name === undefined || item.name === null || item.name === "" ? item.id : String(item.name),
      }));
  }

  // A failed or unusable answer leaves only the default model to choose.
  async function refreshModels() {
    let models = [];
    try {
      models = offeredModels(parseResult(await Backend.call("listModels")));
    } catch {
      models = [];
    }
    if (models.length === 0) models = [{ id: DEFAULT_MODEL, name: DEFAULT_MODEL_NAME }];
    const selected = models.some((model) => model.id === state.model) ? state.model : DEFAULT_MODEL;
    for (const select of [dom.engineModel, dom.connectionModel]) {
      select.replaceChildren(
        ...models.map(({ id, name }) => {
          const option = document.createElement("option");
          option.value = id;
          option.textContent = name;
          option.title = id;
          return option;
        }),
      );
      select.value = selected;
    }
  }

  // ---------------------------------------------------------------------------
  // Simulation controls and turns

  function renderSubmitAvailability() {
    dom.simulationSubmit.disabled = state.busy || stagedFrameWaiting() || dom.simulationInput.value.trim() === "";
  }

  // A random UUID, version 4, lowercase and hyphenated.
  function interactionId() {
    const bytes = randomBytes(UUID_BYTES);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = hexOf(bytes);
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
  }

  function asText(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // The world description of a title page submission, or null. The title input
  // bounds it in UTF-16 code units, so the shell counts those here.
  function titleWorld(input) {
    const form = isRecord(input.form) ? input.form : {};
    const formId = form.id ?? (isRecord(form.attributes) ? form.attributes.id : undefined);
    if (formId !== "world-form") return null;
    const fields = (Array.isArray(input.fields) ? input.fields : []).filter(
      (field) => isRecord(field) && field.name === "world" && field.id === "world",
    );
    if (fields.length !== 1 || asText(fields[0].type).toLowerCase() !== "text") return null;
    const world = asText(fields[0].value).trim();
    return world !== "" && world.length <= WORLD_INPUT_MAX_LENGTH ? world : null;
  }

  // An intervention, bounded in code points as the native side counts.
  function interventionText(text) {
    const trimmed = asText(text).trim();
    return trimmed !== "" && Array.from(trimmed).length <= WORLD_INPUT_MAX_LENGTH ? trimmed : null;
  }

  // The record the native side checks against the page it stores, or null.
  function trustedInteraction(input) {
    if (stagedFrameWaiting() || !isRecord(input)) return null;
    const record = (kind, pageKind, fields = {}) => ({
      kind,
      page_kind: pageKind,
      interaction_id: interactionId(),
      base_revision: state.activeFrameRevision || state.revision,
      ...fields,
    });
    const onTitle = state.framePage === "title";
    if (input.kind === "submit") {
      const world = onTitle ? titleWorld(input) : null;
      return world === null ? null : record("ignite", "title", { world });
    }
    if (onTitle) return null;
    if (input.kind === "intervene") {
      const text = interventionText(input.text);
      return text === null ? null : record("intervene", "world", { text });
    }
    return input.kind === "advance" ? record("advance", "world") : null;
  }

  // One turn. Resolves when the turn is over; its failures become a toast.
  async function operate(input, { clearInput = false } = {}) {
    const interaction = trustedInteraction(input);
    if (interaction === null || state.busy || !state.connected) return;
    state.operationToken += 1;
    const token = state.operationToken;
    // A later turn or Reset owns the shell from then on.
    const newest = () => token === state.operationToken;
    setBusy(true, "Loading");
    try {
      const answer = await Backend.callWithTimeout("interact", { interaction }, TURN_TIMEOUT_MS);
      if (!newest()) return;
      requireConnected(applyRuntime(answer, { frameMode: "worldline" }), "The Gateway connection stopped.");
      await waitForFramePaint();
      if (!newest()) return;
      if (clearInput) dom.simulationInput.value = "";
    } catch (error) {
      if (!newest()) return;
      await refreshAfterError();
      if (newest()) showToast(cleanError(error) || "The turn did not complete. The current world is unchanged.");
    } finally {
      if (newest()) setBusy(false);
    }
  }

  function submitIntervention(event) {
    event.preventDefault();
    const text = interventionText(dom.simulationInput.value);
    if (text !== null) operate({ kind: "intervene", text }, { clearInput: true });
  }

  // Reset may interrupt a working turn: it takes a newer token, so the turn's
  // late answer is dropped, and the native command stops the turn itself.
  async function resetEngine() {
    if (!state.booted || state.runtimeUnavailable) return;
    state.operationToken += 1;
    const token = state.operationToken;
    const newest = () => token === state.operationToken;
    discardStagingFrame({ restoreFocus: false });
    state.indexHtml = state.activeFrameHtml;
    state.revision = state.activeFrameRevision;
    state.frameRenderMode = "instant";
    state.forceFrameRender = false;
    postToFrame(MESSAGE_TYPES.operationComplete);
    setBusy(true, "Resetting engine");
    try {
      const answer = await Backend.call("resetEngine");
      if (!newest()) return;
      // Cleared before the answer's render, which shows it: a later render of
      // the same page would drop the forced staging again.
      state.worldNarrative = "";
      dom.simulationInput.value = "";
      // The title page is loaded afresh even when its text is unchanged.
      state.forceFrameRender = true;
      applyRuntime(answer);
      await waitForFramePaint();
    } catch (error) {
      if (!newest()) return;
      await refreshAfterError();
      if (newest()) showToast(cleanError(error));
    } finally {
      if (newest()) setBusy(false);
    }
  }

  // ---------------------------------------------------------------------------
  // Start-up

  async function loadTrustedEngineLogo() {
    const response = await fetch(new URL(LOGO_ADDRESS, document.baseURI), {
      cache: "force-cache",
      credentials: "same-origin",
    });
    if (!response.ok) throw new Error("Vantrel Engine could not load its signed identity mark.");
    const body = await response.blob();
    if (body.type !== "image/png" || body.size < 1 || body.size > LOGO_MAX_BYTES) {
      throw new Error("Vantrel Engine’s identity mark has an invalid asset envelope.");
    }
    const address = URL.createObjectURL(body);
    try {
      const image = new Image();
      image.src = address;
      await image.decode();
      if (image.naturalWidth !== LOGO_PIXELS || image.naturalHeight !== LOGO_PIXELS) {
        throw new Error("Vantrel Engine’s identity mark has unexpected dimensions.");
      }
    } finally {
      URL.revokeObjectURL(address);
    }
    trustedEngineLogoBytes = new Uint8Array(await body.arrayBuffer());
  }

  async function bootstrap() {
    setBusy(true, "Starting engine");
    try {
      applyRuntime(await Backend.call("bootstrap"));
      await waitForFramePaint();
      await refreshModels();
    } catch (error) {
      blockRuntime(error);
    } finally {
      setBusy(false);
    }
  }

  async function start() {
    try {
      await loadTrustedEngineLogo();
      await bootstrap();
    } catch (error) {
      blockRuntime(error);
    }
  }

  async function refreshOnReturn() {
    if (document.visibilityState !== "visible") return;
    if (!state.booted || state.busy || state.runtimeUnavailable) return;
    try {
      applyRuntime(await Backend.call("runtimeState"));
    } catch {
      // The last trusted page stays on screen.
    }
  }

  function wireEvents() {
    window.addEventListener("message", receiveFrameMessage);
    document.addEventListener("visibilitychange", refreshOnReturn);
    for (const bubble of helpBubbles) installHelpBubble(bubble);
    document.addEventListener("pointerdown", closeHelpOnOutsidePress, true);
    document.addEventListener("keydown", closeHelpOnEscape);
    dom.simulationInput.addEventListener("input", renderSubmitAvailability);
    dom.simulationForm.addEventListener("submit", submitIntervention);
    dom.advanceButton.addEventListener("click", () => operate({ kind: "advance" }));
    dom.resetButton.addEventListener("click", resetEngine);
    window.addEventListener("keydown", trapWallFocus, true);
    dom.connectionForm.addEventListener("submit", connectFromWall);
    dom.retryButton.addEventListener("click", retryGateway);
    dom.forgetKeyButton.addEventListener("click", disconnectGateway);
    dom.getKeyButton.addEventListener("click", openGatewayAccount);
    dom.gatewayAccountButton.addEventListener("click", openGatewayAccount);
    dom.replaceKeyButton.addEventListener("click", useDifferentKey);
    dom.engineModel.addEventListener("change", changeModel);
  }

  wireEvents();
  start();
})();
