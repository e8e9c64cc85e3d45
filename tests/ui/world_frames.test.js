"use strict";
// The two world frames: staging into the frame that is not on screen, the
// paint wait, the turn reveal for a new revision, commit and discard, and the
// shell's side of the frame messages.
//
// jsdom runs no CSS animations and loads nothing into frames: the tests fire a
// frame's load and animationend events themselves and deliver the bridge's
// messages with the frame's window as their source.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openShell, snapshot, TITLE_PAGE, WORLD_PAGE } = require("./shell_harness");
const { edited, ENGINE_LOGO } = require("./frame_harness");

const NARRATIVE = "The tide climbs past the causeway stones and the eel traps come up lighter than the week before.";
const LATER_PAGE = edited(WORLD_PAGE, [[NARRATIVE, "The causeway is gone under the tide."]]);
const UNPAINTED = "Vantrel Engine could not verify the next frame. The visible world was preserved.";

async function apply(shell, options, frameMode = "instant") {
  shell.hooks.applyRuntime(snapshot(options), { frameMode });
  await shell.settle();
}

function animationEnd(shell, frame, animationName) {
  const event = new shell.window.Event("animationend");
  event.animationName = animationName;
  frame.dispatchEvent(event);
}

// The shell at its first page, then a world page shown by a plain swap.
async function onWorldPage(options) {
  const shell = await openShell(options);
  await shell.started();
  await apply(shell, { page: WORLD_PAGE, revision: "rev-8" });
  await shell.advance(240);
  return shell;
}

function looks(frame) {
  return {
    id: frame.id,
    className: frame.className,
    title: frame.title,
    inert: frame.hasAttribute("inert"),
    ariaHidden: frame.getAttribute("aria-hidden"),
    tabIndex: frame.getAttribute("tabindex"),
  };
}

test("the first page goes straight into the active frame and shows once painted", async () => {
  for (const paint of ["settle timer", "load event"]) {
    const shell = await openShell();
    await shell.settle();
    const { active, standby, staging } = shell.frames();
    assert.equal(staging, active, paint);
    assert.ok(active.getAttribute("srcdoc").includes(`data-vantrel-token="${shell.state.stagingFrameToken}"`));
    assert.equal(standby.hasAttribute("srcdoc"), false);
    assert.equal(shell.byId("engine-stage").className, "engine-stage");
    assert.equal(shell.state.activeFrameToken, "");

    if (paint === "settle timer") {
      await shell.advance(239);
      assert.equal(shell.state.activeFrameToken, "");
      await shell.advance(1);
    } else {
      await shell.loadFrame(active);
      await shell.frame();
      assert.equal(shell.state.activeFrameToken, "");
      await shell.frame();
    }
    assert.equal(shell.frames().staging, null, paint);
    assert.equal(shell.state.activeFrameToken.length, 48);
    assert.equal(shell.state.framePage, "title");
    assert.equal(shell.state.busy, false, "start-up finished");
    assert.deepEqual(looks(shell.frames().active), {
      id: "engine-frame",
      className: "engine-frame is-active",
      title: "Vantrel Engine",
      inert: false,
      ariaHidden: null,
      tabIndex: null,
    });
    await shell.close();
  }
});

test("the same page and revision stage nothing and count as shown", async () => {
  const shell = await openShell();
  await shell.started();
  const html = shell.frames().active.getAttribute("srcdoc");
  await apply(shell, {}, "worldline");
  assert.equal(shell.frames().staging, null);
  assert.equal(shell.frames().active.getAttribute("srcdoc"), html);
  await shell.hooks.waitForFramePaint();
  await shell.close();
});

test("a new revision in worldline mode is staged in the standby frame, painted, revealed and swapped", async () => {
  const shell = await onWorldPage();
  const stage = shell.byId("engine-stage");
  const before = shell.frames();
  await apply(shell, { page: LATER_PAGE, revision: "rev-9" }, "worldline");
  const target = shell.frames().staging;
  assert.equal(target, before.standby);
  assert.ok(stage.classList.contains("vantrel-turn-staging"));
  assert.equal(looks(target).className, "engine-frame is-standby");
  assert.equal(shell.byId("simulation-input").disabled, true, "no input while a staged page waits");

  // The load event alone is not enough for a reveal: the bridge must report painting.
  await shell.loadFrame(target);
  await shell.frame();
  await shell.frame();
  assert.equal(stage.classList.contains("vantrel-turn-revealing"), false);
  await shell.deliverFrom(target, { type: "vantrel:painted", transportToken: shell.state.activeFrameToken });
  await shell.frame();
  assert.equal(stage.classList.contains("vantrel-turn-revealing"), false, "the previous document's token");
  await shell.deliverFrom(target, { type: "vantrel:painted", transportToken: shell.state.stagingFrameToken });
  assert.equal(stage.style.getPropertyValue("--vantrel-turn-intensity"), "0.840");
  await shell.frame();
  assert.ok(stage.classList.contains("vantrel-turn-revealing"));

  const shown = shell.state.frameDisplayPromise;
  animationEnd(shell, target, "vantrel-turn-worldline-sweep");
  animationEnd(shell, before.active, "vantrel-turn-frame-reveal");
  await shell.settle();
  assert.equal(shell.frames().staging, target, "other animations do not end the reveal");
  animationEnd(shell, target, "vantrel-turn-frame-reveal");
  assert.equal(await shown, true);

  assert.equal(stage.className, "engine-stage");
  assert.deepEqual(looks(target), {
    id: target.id,
    className: "engine-frame is-active",
    title: "Vantrel Engine",
    inert: false,
    ariaHidden: null,
    tabIndex: null,
  });
  assert.deepEqual(looks(before.active), {
    id: before.active.id,
    className: "engine-frame is-standby",
    title: "Next Vantrel Engine world",
    inert: true,
    ariaHidden: "true",
    tabIndex: "-1",
  });
  assert.equal(before.active.getAttribute("srcdoc"), "");
  assert.equal(shell.byId("skip-link").getAttribute("href"), `#${target.id}`);
  assert.equal(shell.byId("simulation-narrative").textContent, "The causeway is gone under the tide.");
  assert.equal(shell.state.activeFrameRevision, "rev-9");
  await shell.close();
});

test("a reveal without its animation end is committed after 1,400 ms", async () => {
  const shell = await onWorldPage();
  await apply(shell, { page: LATER_PAGE, revision: "rev-9" }, "worldline");
  const target = shell.frames().staging;
  await shell.deliverFrom(target, { type: "vantrel:painted", transportToken: shell.state.stagingFrameToken });
  await shell.frame();
  await shell.advance(1399);
  assert.equal(shell.frames().active === target, false);
  await shell.advance(1);
  assert.equal(shell.frames().active, target);
  assert.equal(shell.byId("engine-stage").className, "engine-stage");
  await shell.close();
});

test("a silent bridge is committed by the settle timer, and under reduced motion the reveal is a short dissolve", async () => {
  const shell = await onWorldPage({ reducedMotion: true });
  const sweep = shell.byId("worldline-transition");
  await apply(shell, { page: LATER_PAGE, revision: "rev-9" }, "worldline");
  const target = shell.frames().staging;
  await shell.advance(240);
  assert.equal(target.style.animation, "vantrel-turn-frame-dissolve 90ms linear both");
  assert.deepEqual([sweep.style.animation, sweep.style.opacity], ["none", "0"]);
  await shell.frame();
  animationEnd(shell, target, "vantrel-turn-frame-reveal");
  await shell.settle();
  assert.equal(shell.frames().staging, target, "the full reveal's name does not end a dissolve");
  animationEnd(shell, target, "vantrel-turn-frame-dissolve");
  await shell.settle();
  assert.equal(shell.frames().active, target);
  assert.deepEqual([target.getAttribute("style"), sweep.getAttribute("style")], ["", ""]);
  await shell.close();
});

test("refreshes and the same revision swap frames without a reveal", async () => {
  const rows = [
    ["a new revision in instant mode", { page: LATER_PAGE, revision: "rev-9" }, "instant"],
    ["another page text under the same revision", { page: LATER_PAGE, revision: "rev-8" }, "worldline"],
  ];
  for (const [name, options, mode] of rows) {
    const shell = await onWorldPage();
    await apply(shell, options, mode);
    const target = shell.frames().staging;
    assert.equal(shell.byId("engine-stage").classList.contains("vantrel-turn-staging"), false, name);
    await shell.loadFrame(target);
    await shell.frame();
    await shell.frame();
    assert.equal(shell.frames().active, target, name);
    assert.equal(shell.byId("engine-stage").classList.contains("vantrel-turn-revealing"), false, name);
    await shell.close();
  }
});

test("a staged page is dropped for a newer one, for the page already shown, and by a discard", async () => {
  const shell = await onWorldPage();
  const shownHtml = shell.frames().active.getAttribute("srcdoc");

  await apply(shell, { page: LATER_PAGE, revision: "rev-9" }, "worldline");
  const first = shell.state.frameDisplayPromise;
  await apply(shell, { page: edited(LATER_PAGE, [["gone", "lost"]]), revision: "rev-10" }, "worldline");
  assert.equal(await first, false);
  assert.equal(shell.state.stagingFrameRevision, "rev-10");

  await apply(shell, { page: WORLD_PAGE, revision: "rev-8" }, "worldline");
  assert.equal(shell.frames().staging, null);
  assert.equal(shell.frames().standby.getAttribute("srcdoc"), "");
  assert.equal(shell.byId("engine-stage").className, "engine-stage");
  await shell.hooks.waitForFramePaint();

  await apply(shell, { page: LATER_PAGE, revision: "rev-9" });
  const waiting = shell.hooks.waitForFramePaint();
  shell.hooks.discardStagingFrame();
  await assert.rejects(waiting, (error) => error.message === UNPAINTED);
  await shell.advance(1000);
  assert.equal(shell.frames().active.getAttribute("srcdoc"), shownHtml);
  await shell.close();
});

test("a page that fails securing blocks the engine and leaves the last good page on screen", async () => {
  const shell = await onWorldPage();
  const shownHtml = shell.frames().active.getAttribute("srcdoc");
  const broken = edited(WORLD_PAGE, [['<span class="heron">', '<button>go</button><span class="heron">']]);
  await apply(shell, { page: broken, revision: "rev-9" }, "worldline");
  assert.equal(shell.frames().staging, null);
  assert.equal(shell.frames().active.getAttribute("srcdoc"), shownHtml);
  assert.deepEqual(
    [shell.state.runtimeUnavailable, shell.state.connected, shell.state.wall.kind, shell.state.wall.message],
    [true, false, "local_state", "Vantrel Engine’s running world contains an untrusted input control."],
  );
  assert.equal(shell.byId("connection-wall").classList.contains("is-hidden"), false);
  assert.equal(shell.byId("connection-error").textContent, shell.state.wall.message);
  assert.ok(shell.byId("app-shell").hasAttribute("inert"));
  await shell.close();
});

test("messages count only from the staging or active frame with that frame's current token", async () => {
  const shell = await onWorldPage();
  const { active, standby } = shell.frames();
  const activeToken = shell.state.activeFrameToken;
  const ready = (transportToken) => ({ type: "vantrel:ready", transportToken });
  shell.takePosted(active);
  shell.takePosted(standby);

  const ignored = [
    ["from the standby frame", standby, ready(activeToken)],
    ["another window", { postMessage() {} }, ready(activeToken)],
    ["with the token of the previous document", active, ready("0".repeat(48))],
    ["with no token", active, { type: "vantrel:ready" }],
    ["data that is not an object", active, "vantrel:ready"],
    ["a type not in the protocol", active, { type: "vantrel:hello", transportToken: activeToken }],
  ];
  for (const [name, frame, data] of ignored) {
    shell.window.dispatchEvent(new shell.window.MessageEvent("message", { data, source: frame.contentWindow || frame }));
    await shell.settle();
    assert.deepEqual([shell.takePosted(active).length, shell.takePosted(standby).length], [0, 0], name);
  }

  await shell.deliverFrom(active, ready(activeToken));
  const answers = shell.takePosted(active);
  assert.deepEqual(
    answers.map((answer) => [answer.type, answer.asset, answer.transportToken]),
    [
      ["vantrel:trusted-asset", "vantrel-engine-logo", activeToken],
      ["vantrel:operation-complete", undefined, activeToken],
    ],
  );
  assert.deepEqual(Buffer.from(answers[0].bytes), ENGINE_LOGO);

  // A staged page boots with the current busy state, under its own token.
  shell.hooks.setBusy(true, "Loading");
  assert.deepEqual(shell.takePosted(active).map((message) => message.type), ["vantrel:operation-start"]);
  await apply(shell, { page: LATER_PAGE, revision: "rev-9" }, "worldline");
  const staging = shell.frames().staging;
  await shell.deliverFrom(staging, ready(activeToken));
  assert.equal(shell.takePosted(staging).length, 0, "the active document's token from the staging frame");
  await shell.deliverFrom(staging, ready(shell.state.stagingFrameToken));
  const staged = shell.takePosted(staging);
  assert.deepEqual(
    staged.map((answer) => [answer.type, answer.transportToken]),
    [
      ["vantrel:trusted-asset", shell.state.stagingFrameToken],
      ["vantrel:operation-start", shell.state.stagingFrameToken],
    ],
  );
  assert.notEqual(staged[0].bytes, answers[0].bytes, "each page gets its own copy of the mark");
  assert.equal(shell.takePosted(active).length, 0);
  await shell.close();
});

test("a staged title page's help anchor takes effect when the page is committed", async () => {
  const shell = await onWorldPage({ innerWidth: 1280 });
  const help = shell.byId("title-help");
  const anchor = { right: 600, top: 310, height: 46 };
  await apply(shell, { page: TITLE_PAGE, revision: "rev-title" });
  const staging = shell.frames().staging;
  await shell.deliverFrom(staging, { type: "vantrel:title-help-anchor", anchor, transportToken: shell.state.stagingFrameToken });
  assert.equal(help.style.left, "");
  await shell.advance(240);
  assert.equal(shell.state.framePage, "title");
  assert.deepEqual([help.style.left, help.style.top, help.style.transform], ["614px", "333px", "translateY(-50%)"]);
  assert.equal(help.hidden, false);

  // From the active frame the anchor applies at once; an unusable one changes nothing.
  const token = shell.state.activeFrameToken;
  await shell.deliverFrom(staging, { type: "vantrel:title-help-anchor", anchor: { right: 2000, top: 100, height: 40 }, transportToken: token });
  assert.deepEqual([help.style.left, help.style.top], ["1230px", "120px"]);
  for (const unusable of [{ right: 10, top: 10, height: 0 }, { right: "x", top: 1, height: 1 }, null]) {
    await shell.deliverFrom(staging, { type: "vantrel:title-help-anchor", anchor: unusable, transportToken: token });
    assert.deepEqual([help.style.left, help.style.top], ["1230px", "120px"]);
  }
  await shell.close();
});
