"use strict";
// The shell page around the world frames in the real webview over the engine:
// the title page's mark and help bubble in the real layout, the world field's
// own refusal, text from outside shown as text, the busy lock and where focus
// goes after it, the editing guard of world pages and the narrow-window rules.

const { after, before, test } = require("node:test");
const { holdWindowSize, holdsFor, waitFor } = require("./harness.js");
const { chatAnswer } = require("./gateway.js");
const { IGNITION, SUCCESSOR, THIRD, narrationOf } = require("./model_pages.js");
const { assert, connectWithKey, engineForFile, eventsNamed, inActiveFrame, waitForScreen, waitForScript } = require("./engine.js");

const engine = engineForFile({ before, after });

// The window's size as the program opens it.
const WINDOW = { width: 1280, height: 800 };

// A chat answer the double holds back long enough to look at the busy shell.
function heldAnswer(page) {
  return { ...chatAnswer(page), delay_ms: 1500 };
}

// Waits two animation frames of the shell page: the focus it moves when an
// operation ends (on the next frame) has moved by then.
function afterFocusMoves(session) {
  return session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

// Types `world` into the title page's emptied world field and presses Enter.
async function igniteWith(session, world) {
  await afterFocusMoves(session);
  await inActiveFrame(session, async () => {
    await session.execute('document.getElementById("world").value = "";');
    await session.type("#world", world);
    await session.sendKeys("\uE007");
  });
}

// The id of the shell page's focused element ("" for the body).
function focusedId(session) {
  return session.execute("return document.activeElement ? document.activeElement.id : null;");
}

// Where the title help bubble is against the title page's Ignite button, in
// window pixels: what the shell places it by, and where it is.
async function titleHelpPlacement(session) {
  const ignite = await inActiveFrame(session, () => session.execute(`
    const box = document.getElementById("ignite-submit").getBoundingClientRect();
    return { right: box.right, top: box.top, height: box.height };`));
  const shell = await session.execute(`
    const frame = document.querySelector(".engine-frame.is-active").getBoundingClientRect();
    const help = document.getElementById("title-help").getBoundingClientRect();
    return { frameLeft: frame.left, frameTop: frame.top, left: help.left, middle: help.top + help.height / 2,
             width: innerWidth, shown: help.width > 0 };`);
  return {
    width: shell.width,
    shown: shell.shown,
    left: shell.left,
    middle: shell.middle,
    expectedLeft: Math.min(shell.width - 50, shell.frameLeft + ignite.right + 14),
    expectedMiddle: shell.frameTop + ignite.top + ignite.height / 2,
  };
}

function helpBesideIgnite(placement) {
  return placement.shown &&
    Math.abs(placement.left - placement.expectedLeft) <= 1 &&
    Math.abs(placement.middle - placement.expectedMiddle) <= 1;
}

test("the title page shows its mark from a blob: address, and the help bubble sits beside Ignite, also after a resize", async () => {
  const { session, gateway } = engine();
  await connectWithKey(session, gateway, "vck_shell-key-0005");

  const mark = await inActiveFrame(session, () => waitForScript(session, "the mark", `
    const image = document.querySelector("img.vantrel-engine-logo");
    if (!image || !image.complete) return null;
    return { address: image.src.slice(0, 5), natural: [image.naturalWidth, image.naturalHeight],
             drawn: image.getBoundingClientRect().width > 0,
             placeholders: document.querySelectorAll("span[data-vantrel-trusted-asset]").length };`));
  assert.deepEqual(mark, { address: "blob:", natural: [512, 512], drawn: true, placeholders: 0 });

  const placed = await titleHelpPlacement(session);
  assert.ok(helpBesideIgnite(placed), JSON.stringify(placed));
  // A smaller window moves Ignite; the bridge reports it again and the bubble follows.
  try {
    await session.setWindowRect({ width: 1000, height: 680 });
    const moved = await waitFor("the bubble to follow Ignite", async () => {
      const placement = await titleHelpPlacement(session);
      return placement.width === 1000 && helpBesideIgnite(placement) ? placement : undefined;
    });
    assert.ok(moved.left < placed.left && moved.middle < placed.middle, JSON.stringify([placed, moved]));
  } finally {
    await session.setWindowRect(WINDOW);
  }
  await waitFor("the bubble back beside Ignite", async () => {
    const placement = await titleHelpPlacement(session);
    return placement.width === WINDOW.width && helpBesideIgnite(placement) ? true : undefined;
  });
});

test("Enter in the empty world field shows the field's own message and sends nothing", async () => {
  const { session, state } = engine();
  state.newLogEvents();
  const refused = await inActiveFrame(session, async () => {
    await session.execute(`
      window.__invalid = [];
      document.getElementById("world").addEventListener("invalid", (event) => window.__invalid.push(event.isTrusted));`);
    await session.click("#world");
    await session.sendKeys("\uE007");
    return waitForScript(session, "the field's message", `
      const field = document.getElementById("world");
      return window.__invalid.length === 0 ? null : {
        invalid: window.__invalid, message: field.validationMessage !== "",
        busy: document.documentElement.classList.contains("vantrel-engine-busy"), disabled: field.disabled };`);
  });
  // The platform fires "invalid" from the validity check and again as it reports it.
  assert.ok(refused.invalid.every((trusted) => trusted), JSON.stringify(refused));
  assert.deepEqual({ ...refused, invalid: true }, { invalid: true, message: true, busy: false, disabled: false });
  await holdsFor(1000, async () =>
    assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.inference.start"), []));
});

test("a failure that quotes the gateway's markup is shown in the toast as text", async () => {
  const { session, gateway } = engine();
  // The native failure sentence quotes the answer's finish reason as it came.
  const reason = '<b id="quoted-markup">length</b><img src="x">';
  await gateway.answer(chatAnswer(IGNITION, { finishReason: reason }));
  await igniteWith(session, "a salt marsh at dusk");
  const seen = await waitForScreen(session, "the toast", (view) => view.toast !== null);
  assert.equal(seen.toast, `The Engine response ended with ${reason} before the complete page was finished`);
  assert.deepEqual(await session.execute(`
    const toast = document.getElementById("toast");
    return [toast.childNodes.length, toast.firstChild.nodeType, document.getElementById("quoted-markup")];`),
  [1, 3, null]);
  assert.equal(seen.page, "title");
});

// Rectangles of the shell page's controls that the narrow-window rules move,
// read while the window is held 600 pixels wide. The window's minimum size
// keeps WebDriver (and GTK, on its next layout) from going this narrow; a
// window manager that ignores size hints, as tiling ones do, holds it there.
async function narrowLayout(session) {
  const held = await holdWindowSize("Vantrel Engine", 600, 700);
  try {
    return await waitForScript(session, "the narrow window", `
      if (innerWidth !== 600) return null;
      const box = (element) => {
        const rect = element.getBoundingClientRect();
        return { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom, shown: rect.width > 0 };
      };
      const byId = (id) => box(document.getElementById(id));
      return {
        width: innerWidth, height: innerHeight,
        controls: box(document.querySelector(".program-controls")),
        modelLabel: getComputedStyle(document.querySelector(".model-label")).display,
        titleHelp: byId("title-help"), panel: byId("simulation-ui"),
        input: byId("simulation-input"), advance: byId("advance-button") };`);
  } finally {
    await held.release();
    await session.setWindowRect(WINDOW);
  }
}

test("in a window narrower than 620 pixels the title page's chrome moves to the edges", async () => {
  const { session } = engine();
  const title = await narrowLayout(session);
  assert.equal(title.modelLabel, "none");
  assert.deepEqual([title.controls.left, title.controls.top, title.width - title.controls.right], [10, 10, 10]);
  assert.ok(title.titleHelp.shown);
  assert.deepEqual([title.height - title.titleHelp.bottom, title.width - title.titleHelp.right], [28, 18]);
});

test("the bridge's paint report comes at least one frame after its ready", async () => {
  const { session, gateway } = engine();
  // Counts the shell page's animation frames and notes at which count each
  // bridge word arrives, and from which frame.
  await session.execute(`
    window.__bridgeWords = [];
    window.__countFrames = true;
    let frames = 0;
    const count = () => {
      frames += 1;
      if (window.__countFrames) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    window.addEventListener("message", (event) => {
      const type = event.data && event.data.type;
      if (type !== "vantrel:ready" && type !== "vantrel:painted") return;
      const sender = [...document.querySelectorAll(".engine-frame")].find((frame) => frame.contentWindow === event.source);
      window.__bridgeWords.push([sender ? sender.id : null, type, frames]);
    }, true);`);
  await gateway.answer(chatAnswer(IGNITION));
  await igniteWith(session, "a lighthouse keeper on a rock in the autumn gales");
  await waitForScreen(session, "the world page", (seen) => seen.narrative === narrationOf(IGNITION));
  const active = await session.execute('return document.querySelector(".engine-frame.is-active").id;');
  const words = await waitForScript(session, "both words of the new page", `
    const words = window.__bridgeWords.filter(([sender]) => sender === arguments[0]);
    return words.length === 2 ? words : null;`, active);
  await session.execute("window.__countFrames = false;");
  assert.deepEqual(words.map(([, type]) => type), ["vantrel:ready", "vantrel:painted"]);
  assert.ok(words[1][2] - words[0][2] >= 1, JSON.stringify(words));
});

test("while a turn works the stage is out of reach; afterwards focus returns to Advance", async () => {
  const { session, gateway } = engine();
  await gateway.answer(heldAnswer(SUCCESSOR));
  await afterFocusMoves(session);
  await session.execute('document.getElementById("advance-button").focus();');
  assert.equal(await focusedId(session), "advance-button");
  await session.sendKeys("\uE007");
  const locked = await waitForScript(session, "the busy lock", `
    if (document.getElementById("operation-lock").hidden) return null;
    const frame = document.querySelector(".engine-frame.is-active");
    // An inert frame refuses focus from a script as from the keyboard.
    frame.focus();
    const byId = (id) => document.getElementById(id);
    return {
      frameInert: frame.inert, frameFocused: document.activeElement === frame, frameTab: frame.tabIndex,
      skipTab: byId("skip-link").tabIndex, helpInert: byId("world-help").inert,
      input: byId("simulation-input").disabled, advance: byId("advance-button").disabled,
      narrativeTab: byId("simulation-narrative").tabIndex, shellBusy: byId("app-shell").getAttribute("aria-busy"),
      label: byId("operation-label").textContent };`);
  assert.deepEqual(locked, {
    frameInert: true, frameFocused: false, frameTab: -1, skipTab: -1, helpInert: true,
    input: true, advance: true, narrativeTab: -1, shellBusy: "true", label: "Loading",
  });
  await waitForScreen(session, "the next page", (seen) => seen.narrative === narrationOf(SUCCESSOR));
  await waitFor("focus back on Advance", async () => ((await focusedId(session)) === "advance-button" ? true : undefined));
  assert.equal(await session.execute('return document.querySelector(".engine-frame.is-active").inert;'), false);
});

test("after a turn started from elsewhere, focus goes to the simulation input", async () => {
  const { session, gateway } = engine();
  await gateway.answer(heldAnswer(THIRD));
  await afterFocusMoves(session);
  await session.execute(`
    document.getElementById("simulation-narrative").focus();
    document.getElementById("advance-button").click();`);
  await waitForScript(session, "the busy lock", 'return document.getElementById("operation-lock").hidden ? null : true;');
  // The page's narration quotes markup; the shell shows it as text.
  await waitForScreen(session, "the next page", (seen) => seen.narrative.includes("the <b>gallery</b> and"));
  assert.equal(await session.execute('return document.getElementById("simulation-narrative").children.length;'), 0);
  await waitFor("focus on the simulation input", async () =>
    ((await focusedId(session)) === "simulation-input" ? true : undefined));
});

test("a world page cannot be edited: a press makes editable content read-only and typed input is cancelled", async () => {
  const { session } = engine();
  const edited = await inActiveFrame(session, async () => {
    // Editable content the page could carry, reachable by pointer and keyboard.
    await session.execute(`
      const spot = document.createElement("div");
      spot.id = "editable-probe";
      spot.contentEditable = "true";
      spot.tabIndex = 0;
      spot.textContent = "still";
      spot.style.cssText = "position: fixed; left: 40px; top: 40px; width: 240px; height: 48px; z-index: 99; background: #fff;";
      document.body.append(spot);
      window.__beforeinput = [];
      window.addEventListener("beforeinput", (event) => window.__beforeinput.push(event.defaultPrevented));`);
    const userModify = 'return getComputedStyle(document.getElementById("editable-probe")).webkitUserModify;';
    assert.equal(await session.execute(userModify), "read-write");
    await session.click("#editable-probe");
    const afterPress = await waitForScript(session, "the press to neutralise", `
      const spot = document.getElementById("editable-probe");
      return document.activeElement === spot ? getComputedStyle(spot).webkitUserModify : null;`);
    // Editable once more while it keeps the focus: only the cancelled input stands in the way.
    await session.execute(`
      const spot = document.getElementById("editable-probe");
      spot.style.removeProperty("-webkit-user-modify");
      spot.style.removeProperty("user-modify");`);
    assert.equal(await session.execute(userModify), "read-write");
    await session.sendKeys("xy");
    return {
      afterPress,
      cancelled: await waitForScript(session, "the typed input", "return window.__beforeinput.length ? window.__beforeinput : null;"),
      text: await session.execute('return document.getElementById("editable-probe").textContent;'),
      afterInput: await session.execute(userModify),
    };
  });
  assert.equal(edited.afterPress, "read-only");
  assert.ok(edited.cancelled.every((prevented) => prevented), JSON.stringify(edited.cancelled));
  assert.equal(edited.text, "still");
  assert.equal(edited.afterInput, "read-only");
});

test("in a window narrower than 620 pixels the simulation panel spans the window and Advance has its own row", async () => {
  const { session } = engine();
  const world = await narrowLayout(session);
  assert.ok(world.panel.shown);
  assert.deepEqual([world.panel.left, world.width - world.panel.right], [10, 10]);
  assert.ok(world.advance.top >= world.input.bottom, JSON.stringify(world));
});

test("after Reset from a world page, focus goes to the title page's frame", async () => {
  const { session } = engine();
  await afterFocusMoves(session);
  await session.execute('document.getElementById("reset-button").focus();');
  await session.sendKeys("\uE007");
  await waitForScreen(session, "the title page", (seen) => seen.page === "title");
  await waitFor("focus on the active frame", async () => (await session.execute(
    'return document.activeElement === document.querySelector(".engine-frame.is-active") || undefined;')));
});
