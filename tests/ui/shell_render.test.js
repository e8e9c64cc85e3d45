"use strict";
// What render derives from the shell's state, the busy lock's focus handling,
// the toast and the help bubbles.

const test = require("node:test");
const assert = require("node:assert/strict");
const { FakeNative, openShell, snapshot, WORLD_PAGE } = require("./shell_harness");

async function onPage(page) {
  const shell = await openShell();
  await shell.started();
  if (page === "world") {
    shell.hooks.applyRuntime(snapshot({ page: WORLD_PAGE, revision: "rev-8" }));
    await shell.advance(240);
  }
  return shell;
}

// The controls render decides, as one comparable record.
function controls(shell) {
  const byId = shell.byId;
  const { active, standby } = shell.frames();
  return {
    shellInert: byId("app-shell").hasAttribute("inert"),
    shellBusy: byId("app-shell").getAttribute("aria-busy"),
    wallShown: !byId("connection-wall").classList.contains("is-hidden"),
    resetDisabled: byId("reset-button").disabled,
    modelControl: !byId("model-control").hidden,
    modelLocked: byId("engine-model").disabled && byId("model-control").hasAttribute("inert"),
    stamp: !byId("world-stamp").hidden,
    stampWorking: byId("world-stamp").classList.contains("is-working"),
    simulation: !byId("simulation-ui").hidden,
    simulationLocked: byId("simulation-input").disabled && byId("advance-button").disabled,
    narrative: byId("simulation-narrative").textContent,
    narrativeTabIndex: byId("simulation-narrative").tabIndex,
    titleHelp: !byId("title-help").hidden,
    helpLocked: byId("title-help-button").disabled && byId("world-help").hasAttribute("inert"),
    activeFrameLocked: active.hasAttribute("inert") && active.getAttribute("tabindex") === "-1",
    standbyHidden: standby.hasAttribute("inert") && standby.getAttribute("aria-hidden") === "true",
    skipLinkHidden: byId("skip-link").getAttribute("aria-hidden") === "true",
    operationLock: !byId("operation-lock").hidden,
    operationLabel: byId("operation-label").textContent,
    wallControlsDisabled: Array.from(byId("connection-wall").querySelectorAll("button, input, select")).every(
      (control) => control.disabled,
    ),
  };
}

const LIVE_TITLE = {
  shellInert: false,
  shellBusy: "false",
  wallShown: false,
  resetDisabled: false,
  modelControl: true,
  modelLocked: false,
  stamp: false,
  stampWorking: false,
  simulation: false,
  simulationLocked: false,
  narrative: "",
  narrativeTabIndex: 0,
  titleHelp: true,
  helpLocked: false,
  activeFrameLocked: false,
  standbyHidden: true,
  skipLinkHidden: false,
  operationLock: false,
  operationLabel: "Starting engine",
  wallControlsDisabled: false,
};

// What the busy lock adds on any page.
const BUSY = {
  shellBusy: "true",
  modelLocked: true,
  stampWorking: true,
  simulationLocked: true,
  narrativeTabIndex: -1,
  helpLocked: true,
  activeFrameLocked: true,
  skipLinkHidden: true,
  wallControlsDisabled: true,
};

test("render derives every control from the state", async () => {
  const title = await onPage("title");
  assert.deepEqual(controls(title), LIVE_TITLE, "live on the title page");
  title.hooks.setBusy(true, "Changing model");
  assert.deepEqual(
    controls(title),
    { ...LIVE_TITLE, ...BUSY, operationLabel: "Changing model" },
    "busy on the title page: the page shows its own busy state",
  );
  await title.close();

  const world = await onPage("world");
  const liveWorld = {
    ...LIVE_TITLE,
    modelControl: false,
    stamp: true,
    simulation: true,
    narrative: "The tide climbs past the causeway stones and the eel traps come up lighter than the week before.",
    titleHelp: false,
  };
  assert.deepEqual(controls(world), liveWorld, "live on a world page");
  world.hooks.setBusy(true, "Loading");
  assert.deepEqual(controls(world), { ...liveWorld, ...BUSY, operationLock: true, operationLabel: "Loading" });
  world.hooks.setBusy(false);
  world.hooks.applyRuntime(snapshot({ page: WORLD_PAGE, revision: "rev-8", connected: false, wall: { kind: "network", message: "No route." } }));
  assert.deepEqual(
    controls(world),
    { ...liveWorld, shellInert: true, wallShown: true, stamp: false, simulation: false, operationLabel: "Loading" },
    "not connected: blocked behind the wall, Reset still available",
  );
  world.state.runtimeUnavailable = true;
  world.hooks.render();
  assert.equal(controls(world).resetDisabled, true, "Reset waits for local state");
  await world.close();
});

test("before the first snapshot everything behind the wall is inert", async () => {
  const shell = await openShell({ native: new FakeNative({ bootstrap: () => new Promise(() => {}) }) });
  await shell.settle();
  const now = controls(shell);
  assert.deepEqual(
    [now.shellInert, now.wallShown, now.resetDisabled, now.modelControl, now.simulation, now.titleHelp],
    [true, true, true, false, false, false],
  );
  assert.equal(shell.byId("connection-title").textContent, "Starting Vantrel Engine.");
  assert.equal(shell.byId("connection-message").textContent, "Checking your saved connection…");
  await shell.close();
});

test("the model selects show the model unless the user is in one", async () => {
  const shell = await onPage("title");
  const engine = shell.byId("engine-model");
  const wallSelect = shell.byId("connection-model");
  assert.deepEqual([engine.value, wallSelect.value], ["openai/gpt-5.6-terra", "openai/gpt-5.6-terra"]);
  engine.focus();
  engine.value = "openai/gpt-5.5";
  shell.hooks.applyRuntime(snapshot({ model: "openai/gpt-5.6-sol" }));
  assert.deepEqual([engine.value, wallSelect.value], ["openai/gpt-5.5", "openai/gpt-5.6-sol"]);
  assert.deepEqual(
    Array.from(engine.options, (option) => [option.value, option.textContent]),
    [
      ["openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)"],
      ["openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)"],
      ["openai/gpt-5.6-luna", "GPT-5.6 Luna (affordable)"],
      ["openai/gpt-5.5", "GPT-5.5 (frontier)"],
    ],
  );
  await shell.close();
});

test("releasing the busy lock gives focus back where the user works", async () => {
  const rows = [
    ["world page, Advance focused", "world", "advance-button", "advance-button"],
    ["world page, the input focused", "world", "simulation-input", "simulation-input"],
    ["world page, Reset focused", "world", "reset-button", "simulation-input"],
    ["title page, the model select focused", "title", "engine-model", "engine-model"],
    ["title page, Reset focused: the world frame", "title", "reset-button", "engine-frame"],
  ];
  for (const [name, page, focused, expected] of rows) {
    const shell = await onPage(page);
    shell.byId(focused).focus();
    shell.hooks.setBusy(true, "Loading");
    shell.hooks.setBusy(false);
    shell.byId("reset-button").focus();
    await shell.frame();
    assert.equal(shell.document.activeElement.id, expected, name);
    await shell.close();
  }

  // Taken again before the next frame: the focus stays. Blocked meanwhile: the
  // release focuses nothing, and the wall that appeared takes the focus.
  for (const [name, between, expected] of [
    ["the lock was taken again", (shell) => shell.hooks.setBusy(true, "Loading"), "reset-button"],
    [
      "the engine was blocked",
      (shell) => shell.hooks.applyRuntime(snapshot({ page: WORLD_PAGE, revision: "rev-8", connected: false })),
      "gateway-key",
    ],
  ]) {
    const shell = await onPage("world");
    shell.byId("advance-button").focus();
    shell.hooks.setBusy(true, "Loading");
    if (name === "the engine was blocked") between(shell);
    shell.hooks.setBusy(false);
    shell.byId("reset-button").focus();
    if (name === "the lock was taken again") between(shell);
    await shell.frame();
    assert.equal(shell.document.activeElement.id, expected, name);
    await shell.close();
  }
});

test("a toast shows text literally, cut to 700 code units, until a newer one or its time is up", async () => {
  const shell = await onPage("title");
  const toast = shell.byId("toast");
  shell.hooks.showToast('<img src="x" onerror="alert(1)"><b>Gateway</b> said no.');
  assert.equal(toast.textContent, '<img src="x" onerror="alert(1)"><b>Gateway</b> said no.');
  assert.equal(toast.children.length, 0);
  assert.equal(toast.hidden, false);
  await shell.advance(3000);
  shell.hooks.showToast("x".repeat(800), 4000);
  assert.equal(toast.textContent.length, 700);
  await shell.advance(3999);
  assert.equal(toast.hidden, false, "the older toast's timer no longer runs");
  await shell.advance(1);
  assert.equal(toast.hidden, true);
  shell.hooks.showToast("Model changed.");
  await shell.advance(5199);
  assert.equal(toast.hidden, false);
  await shell.advance(1);
  assert.equal(toast.hidden, true);
  await shell.close();
});

test("native wall messages are set as text", async () => {
  const shell = await onPage("title");
  shell.hooks.applyRuntime(
    snapshot({ connected: false, wall: { kind: "provider", message: "gateway error: <script>alert(1)</script> & more" } }),
  );
  const error = shell.byId("connection-error");
  assert.equal(error.textContent, "<script>alert(1)</script> & more");
  assert.equal(error.children.length, 0);
  assert.equal(error.hidden, false);
  await shell.close();
});

test("help bubbles open on pointer or focus, and close on leaving, Escape, an outside press or a page change", async () => {
  const shell = await onPage("title");
  const { window, document } = shell;
  const root = shell.byId("title-help");
  const button = shell.byId("title-help-button");
  const card = shell.byId("title-help-card");
  const open = () => [root.classList.contains("is-open"), button.getAttribute("aria-expanded"), card.hidden];

  root.dispatchEvent(new window.Event("pointerenter"));
  assert.deepEqual(open(), [true, "true", false]);
  root.dispatchEvent(new window.Event("pointerleave"));
  assert.deepEqual(open(), [false, "false", true]);

  button.focus();
  assert.deepEqual(open(), [true, "true", false], "focus entering opens");
  root.dispatchEvent(new window.Event("pointerleave"));
  assert.equal(open()[0], true, "pointer leaving keeps it open while focus is inside");
  document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  assert.deepEqual(open(), [false, "false", true]);
  assert.equal(document.activeElement, button);

  button.dispatchEvent(new window.MouseEvent("click", { detail: 0 }));
  assert.equal(open()[0], true, "a keyboard click opens");
  button.dispatchEvent(new window.MouseEvent("click", { detail: 0 }));
  assert.equal(open()[0], false, "a keyboard click on the open bubble closes it");
  button.dispatchEvent(new window.MouseEvent("click", { detail: 1 }));
  button.dispatchEvent(new window.MouseEvent("click", { detail: 1 }));
  assert.equal(open()[0], true, "a pointer click only opens");
  shell.byId("reset-button").dispatchEvent(new window.Event("pointerdown", { bubbles: true }));
  assert.equal(open()[0], false, "a press outside closes");

  shell.byId("reset-button").focus();
  shell.hooks.setHelpOpen("title");
  shell.hooks.applyRuntime(snapshot({ page: WORLD_PAGE, revision: "rev-8" }));
  await shell.advance(240);
  assert.equal(shell.state.helpOpen, "", "the page kind changed");
  await shell.close();
});

test("the title page's shell refreshes on returning to the window while idle", async () => {
  const native = new FakeNative();
  const shell = await openShell({ native });
  await shell.started();
  const returnToWindow = async () => {
    shell.document.dispatchEvent(new shell.window.Event("visibilitychange"));
    await shell.settle();
  };
  native.calls.length = 0;
  native.current = snapshot({ page: WORLD_PAGE, revision: "rev-8" });
  await returnToWindow();
  assert.deepEqual(native.commands(), ["runtime_state"]);
  await shell.advance(240);
  assert.equal(shell.state.framePage, "world");

  native.handlers.runtime_state = () => {
    throw "Vantrel Engine is unavailable because packaged resources have not completed validation";
  };
  await returnToWindow();
  assert.deepEqual([shell.state.framePage, shell.state.connected, shell.state.wall], ["world", true, null]);

  native.calls.length = 0;
  shell.hooks.setBusy(true, "Loading");
  await returnToWindow();
  shell.hooks.setBusy(false);
  shell.state.runtimeUnavailable = true;
  await returnToWindow();
  assert.deepEqual(native.commands(), []);
  await shell.close();
});
