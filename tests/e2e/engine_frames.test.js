"use strict";
// The world frames in the real webview over the engine: which document goes
// where, when a turn's page is revealed, what the shell does without the
// bridge's word, which frame messages it ignores, and reduced motion.

const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { holdsFor, keepScreenshot, waitFor } = require("./harness.js");
const { READY, chatAnswer, chatRefusal } = require("./gateway.js");
const { IGNITION, SUCCESSOR, narrationOf } = require("./model_pages.js");
const { assert, connectWithKey, engineForFile, eventsNamed, inActiveFrame, screen, waitForScreen, waitForScript } = require("./engine.js");

const engine = engineForFile({ before, after });

// Records, in the shell page, every class change of the stage and its frames,
// every new frame document (by its length) and every animation that ends.
function recordFrames(session) {
  return session.execute(`
    window.__frames = [];
    const log = (entry) => window.__frames.push(entry);
    const stage = document.getElementById("engine-stage");
    new MutationObserver((records) => {
      for (const record of records) {
        const value = record.target.getAttribute(record.attributeName);
        log([record.attributeName, record.target.id || record.target.className,
             record.attributeName === "srcdoc" ? (value || "").length > 0 : value, performance.now()]);
      }
    }).observe(stage, { attributes: true, subtree: true, attributeFilter: ["class", "srcdoc"] });
    for (const frame of document.querySelectorAll(".engine-frame"))
      frame.addEventListener("animationend", (event) =>
        log(["animationend", event.target.id, event.animationName, getComputedStyle(event.target).animationDuration]));`);
}

function recordedFrames(session) {
  return session.execute("return window.__frames;");
}

// Which frame is active and which documents each holds.
function frameIds(session) {
  return session.execute(`
    return [...document.querySelectorAll(".engine-frame")].map((frame) =>
      [frame.id, frame.classList.contains("is-active") ? "active" : "standby", frame.srcdoc.length > 0]);`);
}

// Moves the world on by one turn with `page` as the model's answer, through
// the shell's own Advance (or Ignite on the title page).
async function turnTo(session, gateway, page, { ignite = false } = {}) {
  await gateway.answer(chatAnswer(page));
  if (ignite) {
    await inActiveFrame(session, async () => {
      await session.type("#world", "a lighthouse keeper on a rock in the autumn gales");
      await session.click("#ignite-submit");
    });
  } else {
    await session.click("#advance-button");
  }
  return waitForScreen(session, "the turn's page", (seen) => seen.narrative === narrationOf(page));
}

// The title page's wordmark letters as the webview styles them: whether the
// page is busy, the letters' computed animation names and how many letter
// animations run.
function wordmarkMotion(session) {
  return inActiveFrame(session, () => session.execute(`
    const letters = [...document.querySelectorAll("#vantrel-engine-title .wordmark-letter")];
    return {
      busy: document.documentElement.classList.contains("vantrel-engine-busy"),
      letters: letters.length,
      names: [...new Set(letters.map((letter) => getComputedStyle(letter).animationName))],
      running: document.getAnimations().filter((animation) =>
        letters.includes(animation.effect.target) && animation.playState === "running").length,
    };`));
}

// Polls the wordmark until `check` holds, and gives it.
function wordmarkWhen(session, what, check) {
  return waitFor(what, async () => {
    const motion = await wordmarkMotion(session);
    return check(motion) ? motion : undefined;
  });
}

// The wordmark before, during and after an ignition the gateway holds back and
// then answers with an unfinished page, so the title page stays.
async function wordmarkThroughATurn(session, gateway) {
  const idle = await wordmarkWhen(session, "the wordmark's letters", (motion) => motion.letters > 0);
  await gateway.answer({ ...chatAnswer(IGNITION, { finishReason: "length" }), delay_ms: 3000 });
  await inActiveFrame(session, async () => {
    await session.type("#world", "a glassworks at the edge of the tide");
    await session.click("#ignite-submit");
  });
  const busy = await wordmarkWhen(session, "the busy title page", (motion) => motion.busy);
  await waitForScreen(session, "the failed turn's toast", (seen) => seen.toast !== null && seen.page === "title");
  // The shell's word that the turn is over reaches the frame as a message.
  const after = await wordmarkWhen(session, "the idle title page", (motion) => !motion.busy);
  return { idle, busy, after };
}

// The transport token of the document a frame holds (its bridge carries it).
function tokenOf(srcdoc) {
  return /data-vantrel-token="([0-9a-f]{48})"/.exec(srcdoc)[1];
}

test("the first page goes straight into the active frame, with no reveal", async () => {
  const { session, gateway } = engine();
  assert.deepEqual(await frameIds(session), [["engine-frame", "active", true], ["engine-frame-next", "standby", false]]);
  const stage = await session.execute('return document.getElementById("engine-stage").className;');
  assert.equal(stage, "engine-stage");
  await connectWithKey(session, gateway, "vck_frames-key-0004");
  // The mark arrives after the page and is decoded apart from it: the kept
  // screenshot waits for it to be decoded and two frames painted.
  await inActiveFrame(session, async () => {
    await waitForScript(session, "the mark", 'return document.querySelector("img.vantrel-engine-logo") ? true : null;');
    await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      document.querySelector("img.vantrel-engine-logo").decode().then(
        () => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  });
  await keepScreenshot(session, "title-page");
});

test("a typed world is sent by Enter, not by Shift+Enter nor by a script's click", async () => {
  const { session, gateway, state } = engine();
  state.newLogEvents();
  await inActiveFrame(session, async () => {
    await session.type("#world", "a harbour in the fog");
    await session.sendKeys("\uE008\uE007", { chord: true });  // Shift+Enter
    await session.execute('document.getElementById("ignite-submit").click();');
  });
  await holdsFor(1000, async () =>
    assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.inference.start"), []));
  await gateway.answer(chatAnswer(IGNITION));
  await recordFrames(session);
  await inActiveFrame(session, () => session.sendKeys("\uE007"));
  await waitForScreen(session, "the world page", (seen) => seen.page === "world");
  // A new revision from a turn: staged in the standby frame, revealed, then swapped in.
  const recorded = await recordedFrames(session);
  // On a loaded machine the reveal's own time limit can end it before the
  // animation does; an animation that ended is the reveal of the staged frame.
  const ended = recorded.filter(([kind]) => kind === "animationend").map(([, id, name]) => [id, name]);
  assert.ok(ended.length === 0 || JSON.stringify(ended) === '[["engine-frame-next","vantrel-turn-frame-reveal"]]',
    JSON.stringify(ended));
  // The stage's classes as they changed (a class set again to its value is no change).
  const stageChanges = recorded
    .filter(([kind, id]) => kind === "class" && id === "engine-stage")
    .filter(([, , value], index, all) => index === 0 || value !== all[index - 1][2]);
  const stageClasses = stageChanges.map(([, , value]) => value);
  if (stageClasses.length === 2) {
    // Under load the reveal's time limit (1400 ms from the paint) can pass
    // before the shell's next frame adds the reveal class; then the staged
    // frame is committed without it, and no sooner than that limit.
    assert.deepEqual(stageClasses, ["engine-stage vantrel-turn-staging", "engine-stage"]);
    assert.ok(stageChanges[1][3] - stageChanges[0][3] >= 1400, JSON.stringify(stageChanges));
  } else {
    assert.deepEqual(stageClasses, [
      "engine-stage vantrel-turn-staging",
      "engine-stage vantrel-turn-staging vantrel-turn-revealing",
      "engine-stage",
    ]);
  }
  assert.deepEqual(await frameIds(session), [["engine-frame", "standby", false], ["engine-frame-next", "active", true]]);
  await keepScreenshot(session, "world-page");
});

test("a failed turn brings back the same revision, which stages nothing", async () => {
  const { session, gateway } = engine();
  await recordFrames(session);
  await gateway.answer(chatAnswer(SUCCESSOR, { finishReason: "length" }));
  await session.click("#advance-button");
  const seen = await waitForScreen(session, "the toast", (view) => view.toast !== null);
  assert.equal(seen.toast, "The Engine response ended with length before the complete page was finished");
  const staged = (await recordedFrames(session)).filter(
    ([kind, id]) => kind === "srcdoc" || kind === "animationend" || id === "engine-stage");
  assert.deepEqual(staged, []);
  assert.deepEqual(await frameIds(session), [["engine-frame", "standby", false], ["engine-frame-next", "active", true]]);
});

test("without the bridge's word that it painted, the settle timer commits the page", async () => {
  const { session, gateway } = engine();
  // The shell page stops hearing the bridge's paint reports.
  await session.execute(`
    window.addEventListener("message", (event) => {
      if (event.data && event.data.type === "vantrel:painted") event.stopImmediatePropagation();
    }, true);`);
  await turnTo(session, gateway, SUCCESSOR);
  // Swapped in all the same, without a word from the bridge.
  assert.deepEqual(await frameIds(session), [["engine-frame", "active", true], ["engine-frame-next", "standby", false]]);
});

// The animations of the document in the frame matching `selector`, each as
// its play state (none for a frame without a document of the shell's).
async function frameAnimations(session, selector) {
  await session.switchToFrame(await session.findElement(selector));
  try {
    return await session.execute("return document.getAnimations().map((animation) => animation.playState);");
  } finally {
    await session.switchToParentFrame();
  }
}

test("behind a connection wall the world holds still, and moves again once the wall is gone", async () => {
  const { session, gateway } = engine();
  const moving = (states) => states.length > 0 && states.every((playState) => playState === "running");
  await waitFor("the world's own animations", async () =>
    (moving(await frameAnimations(session, ".engine-frame.is-active")) ? true : undefined));
  // The gateway refuses the next turn for want of credits: its wall covers the world.
  await gateway.answer(chatRefusal(402));
  await session.click("#advance-button");
  await waitForScreen(session, "the credits wall", (seen) => seen.wall !== null);
  await waitFor("the hidden world to hold still", async () => {
    const states = await frameAnimations(session, ".engine-frame.is-active");
    return states.length > 0 && states.every((playState) => playState === "paused") ? true : undefined;
  });
  assert.deepEqual(await frameAnimations(session, ".engine-frame.is-standby"), []);
  await gateway.answer(READY);
  await session.click("#retry-button");
  await waitForScreen(session, "the connection", (seen) => seen.wall === null);
  await waitFor("the world to move again", async () =>
    (moving(await frameAnimations(session, ".engine-frame.is-active")) ? true : undefined));
});

test("frame messages from the standby frame or with another document's token start nothing", async () => {
  const { session, state } = engine();
  await session.click("#reset-button");
  await waitForScreen(session, "the title page", (seen) => seen.page === "title");
  state.newLogEvents();
  const frames = await session.execute(`
    const active = document.querySelector(".engine-frame.is-active");
    const standby = document.querySelector(".engine-frame.is-standby");
    return [active.id, standby.id, active.srcdoc];`);
  const [activeId, standbyId, activeDocument] = frames;
  const token = tokenOf(activeDocument);
  const interaction = {
    kind: "submit",
    form: { id: "world-form" },
    fields: [{ name: "world", id: "world", type: "text", value: "a forged world" }],
  };
  const forge = (transportToken) =>
    session.execute(
      `parent.postMessage({ type: "vantrel:interaction", interaction: arguments[0], transportToken: arguments[1] }, "*");`,
      interaction, transportToken);
  // The standby frame holds no document of the shell's; it knows the active token all the same.
  await session.switchToFrame(await session.findElement(`#${standbyId}`));
  await forge(token);
  await session.switchToParentFrame();
  // The active frame, with a token of another document.
  await session.switchToFrame(await session.findElement(`#${activeId}`));
  await forge("0".repeat(48));
  await session.switchToParentFrame();
  await holdsFor(1000, async () => {
    assert.deepEqual(eventsNamed(state.newLogEvents(), "turn.inference.start"), []);
    assert.equal((await screen(session)).page, "title");
  });
});

test("the title page's wordmark moves only while the engine is busy", async () => {
  const { session, gateway } = engine();
  const still = { busy: false, letters: 14, names: ["none"], running: 0 };
  assert.deepEqual(await wordmarkThroughATurn(session, gateway), {
    idle: still,
    busy: { busy: true, letters: 14, names: ["letter-bob"], running: 14 },
    after: still,
  });
});

test("with reduced motion a new page dissolves in 90 ms", async () => {
  const current = engine();
  // GTK's animation setting is what the webview reports as reduced motion.
  const gtkFolder = path.join(current.env.XDG_CONFIG_HOME, "gtk-3.0");
  fs.mkdirSync(gtkFolder, { recursive: true });
  fs.writeFileSync(path.join(gtkFolder, "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");
  await current.close();
  await current.gateway.answer(READY);
  await current.relaunch("title");
  const { session, gateway } = current;
  await waitForScreen(session, "the connection", (seen) => seen.wall === null);
  assert.equal(await session.execute('return matchMedia("(prefers-reduced-motion: reduce)").matches;'), true);
  await recordFrames(session);
  await turnTo(session, gateway, IGNITION, { ignite: true });
  const ended = (await recordedFrames(session)).filter(([kind]) => kind === "animationend");
  assert.deepEqual(ended.map(([, , name, duration]) => [name, duration]), [["vantrel-turn-frame-dissolve", "0.09s"]]);
});

test("with reduced motion a page's own animations never run, on elements or pseudo-elements", async () => {
  const { session, gateway } = engine();
  // A page that animates whatever the user prefers.
  const stillRule = "@media (prefers-reduced-motion: reduce) { .scene .swell { animation: none; } }";
  assert.ok(SUCCESSOR.includes(stillRule));
  const restless = SUCCESSOR.replace(stillRule,
    '.scene .swell::after { content: ""; position: absolute; inset: 0; animation: heave 5s linear infinite; }');
  await turnTo(session, gateway, restless);
  const motion = await inActiveFrame(session, () => session.execute(`
    const swell = document.querySelector(".scene .swell");
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((rule) => rule.selectorText === ".scene .swell" || rule.selectorText === ".scene .swell::after");
    return {
      reduced: document.documentElement.classList.contains("vantrel-reduced-motion"),
      running: document.getAnimations().length,
      computed: [getComputedStyle(swell).animationName, getComputedStyle(swell, "::after").animationName],
      rules: rules.map((rule) => [rule.selectorText, rule.style.getPropertyValue("animation-name"),
                                  rule.style.getPropertyPriority("animation-name")]),
    };`));
  assert.deepEqual(motion, {
    reduced: true,
    running: 0,
    computed: ["none", "none"],
    rules: [[".scene .swell", "none", "important"], [".scene .swell::after", "none", "important"]],
  });
});

test("with reduced motion the title page's wordmark stays still while the engine is busy", async () => {
  const { session, gateway } = engine();
  await session.click("#reset-button");
  await waitForScreen(session, "the title page", (seen) => seen.page === "title");
  const still = { busy: false, letters: 14, names: ["none"], running: 0 };
  assert.deepEqual(await wordmarkThroughATurn(session, gateway), {
    idle: still,
    busy: { ...still, busy: true },
    after: still,
  });
});
