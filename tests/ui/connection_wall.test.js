"use strict";
// The connection wall: what it shows for each kind of wall, connecting with a
// key or repairing a refused model, the recovery actions, its focus handling,
// and the model choice outside the wall.

const test = require("node:test");
const assert = require("node:assert/strict");
const { edited } = require("./frame_harness");
const { deferred, OFFERED_MODELS, shownToast, snapshot, startedWith, WORLD_PAGE } = require("./shell_harness");

const plain = (value) => JSON.parse(JSON.stringify(value));

const blockedBy = (kind, message, hasCredential = true) =>
  snapshot({ connected: false, hasCredential, wall: { kind, message } });

// What the wall shows, as one comparable record.
function wallView(shell) {
  const byId = shell.byId;
  const shown = (id) => !byId(id).hidden;
  return {
    shown: !byId("connection-wall").classList.contains("is-hidden"),
    title: byId("connection-title").textContent,
    message: byId("connection-message").textContent,
    error: shown("connection-error") ? byId("connection-error").textContent : null,
    form: shown("connection-form")
      ? {
          keyRow: shown("connection-key-row") && shown("gateway-key"),
          keyRequired: byId("gateway-key").required,
          button: byId("connect-button").textContent,
        }
      : null,
    actions: shown("recovery-actions")
      ? ["retry-button", "gateway-account-button", "replace-key-button", "forget-key-button"]
          .filter(shown)
          .map((id) => byId(id).textContent)
      : null,
  };
}

async function submitWall(shell, key, model) {
  if (key !== undefined) shell.byId("gateway-key").value = key;
  if (model !== undefined) shell.byId("connection-model").value = model;
  shell.byId("connection-form").dispatchEvent(new shell.window.Event("submit", { cancelable: true }));
  await shell.settle();
}

async function click(shell, id) {
  shell.byId(id).click();
  await shell.settle();
}

const KEY_FORM = { keyRow: true, keyRequired: true, button: "Connect Engine" };
const ALL_ACTIONS = ["Try again", "Open AI Gateway", "Use a different key", "Forget stored key"];
const INTERRUPTED = ["Connection interrupted.", "The Gateway or provider could not complete the request. The current world is unchanged."];
const ACCOUNT = [
  "Gateway account needs attention.",
  "Credits, budget, quota, or rate limits stopped the request. The current world is unchanged.",
];
const PROTECTED = ["The current world is protected.", "Vantrel Engine needs local attention before it can continue."];

test("the wall's texts, form and recovery actions follow its kind", async () => {
  const brokenWorld = edited(WORLD_PAGE, [['<span class="heron">', '<button>go</button><span class="heron">']]);
  const rows = [
    [
      "no key stored",
      blockedBy("missing_credential", "No Vercel AI Gateway key is stored.", false),
      ["Connect the Engine.", "Enter your Vercel AI Gateway key once. After that, only the model selector remains."],
      "No Vercel AI Gateway key is stored.",
      KEY_FORM,
      null,
    ],
    [
      "not connected without a wall",
      snapshot({ connected: false, hasCredential: false }),
      ["Connect the Engine.", "Enter your Vercel AI Gateway key once. After that, only the model selector remains."],
      null,
      KEY_FORM,
      null,
    ],
    [
      "a refused key",
      blockedBy("authentication", "The Vercel AI Gateway key was rejected"),
      ["Key not accepted.", "Enter a working Vercel AI Gateway key to continue. The current world is unchanged."],
      "The Vercel AI Gateway key was rejected",
      KEY_FORM,
      null,
    ],
    ["credits, key stored", blockedBy("credits", "Out of credits."), ACCOUNT, "Out of credits.", null, ALL_ACTIONS],
    ["rate limit, no key", blockedBy("rate_limit", "Slow down.", false), ACCOUNT, "Slow down.", null, ["Try again", "Open AI Gateway"]],
    ["provider", blockedBy("provider", "Provider down."), INTERRUPTED, "Provider down.", null, ALL_ACTIONS],
    ["network", blockedBy("network", "No route."), INTERRUPTED, "No route.", null, ALL_ACTIONS],
    [
      "invalid response: no account page",
      blockedBy("invalid_response", "Unusable reply."),
      INTERRUPTED,
      "Unusable reply.",
      null,
      ["Try again", "Use a different key", "Forget stored key"],
    ],
    [
      "a refused model with the key stored: model recovery",
      blockedBy("model", "The selected model is unavailable or rejected this request"),
      ["Choose another model.", "The stored key is still in place. Select an available model and continue."],
      "The selected model is unavailable or rejected this request",
      { keyRow: false, keyRequired: false, button: "Use selected model" },
      null,
    ],
    [
      "a refused model without a key",
      blockedBy("model", "Refused.", false),
      ["Choose another model.", "The stored key is still in place. Select an available model and continue."],
      "Refused.",
      null,
      ["Try again", "Open AI Gateway"],
    ],
    [
      "a kind the shell does not know",
      blockedBy("turn_timeout", "Too slow."),
      ["Connection required.", "Restore Vercel AI Gateway to continue. The current world is unchanged."],
      "Too slow.",
      null,
      ["Try again", "Use a different key", "Forget stored key"],
    ],
    [
      "a kind named like an object member",
      blockedBy("constructor", "Odd."),
      ["Connection required.", "Restore Vercel AI Gateway to continue. The current world is unchanged."],
      "Odd.",
      null,
      ["Try again", "Use a different key", "Forget stored key"],
    ],
    [
      "a native local state wall",
      blockedBy("local_state", "Vantrel Engine could not preserve its local state: disk full"),
      PROTECTED,
      "Vantrel Engine could not preserve its local state: disk full",
      null,
      ["Try again", "Use a different key", "Forget stored key"],
    ],
    [
      "a page that failed the shell's checks",
      snapshot({ page: brokenWorld, revision: "rev-8" }),
      PROTECTED,
      "Vantrel Engine’s running world contains an untrusted input control.",
      null,
      ["Try again"],
    ],
  ];
  const shell = await startedWith(snapshot());
  for (const [name, answer, [title, message], error, form, actions] of rows) {
    shell.hooks.applyRuntime(answer);
    assert.deepEqual(wallView(shell), { shown: true, title, message, error, form, actions }, name);
  }
  await shell.close();

  const failed = await startedWith(snapshot(), {
    bootstrap: () => {
      throw "Error: Vantrel Engine is unavailable because packaged resources have not completed validation";
    },
  });
  assert.deepEqual(wallView(failed), {
    shown: true,
    title: PROTECTED[0],
    message: PROTECTED[1],
    error: "Vantrel Engine is unavailable because packaged resources have not completed validation",
    form: null,
    actions: ["Try again"],
  });
  failed.state.wall = null;
  failed.hooks.render();
  assert.equal(wallView(failed).error, "Vantrel Engine could not open its local state. Nothing was changed.");
  await failed.close();
});

test("a refused model with the key stored is repaired through set_model, not connect_gateway", async () => {
  const pending = deferred();
  const shell = await startedWith(blockedBy("model", "Refused."), { set_model: () => pending.promise });
  await submitWall(shell, undefined, "openai/gpt-5.5");
  assert.deepEqual(plain(shell.native.calls), [{ command: "set_model", args: { model: "openai/gpt-5.5" } }]);
  assert.deepEqual([shell.state.busy, shell.state.busyLabel], [true, "Checking Gateway"]);
  assert.equal(shell.byId("connect-button").textContent, "Checking…");
  assert.equal(shell.byId("connect-button").disabled, true);

  pending.resolve(snapshot({ model: "openai/gpt-5.5" }));
  await shell.settle();
  assert.deepEqual(shell.native.commands(), ["set_model", "list_models"]);
  assert.equal(wallView(shell).shown, false);
  assert.equal(shell.state.busy, false);
  assert.equal(shell.byId("engine-model").value, "openai/gpt-5.5");
  assert.equal(shownToast(shell), null);
  await shell.close();
});

test("Use a different key brings the key row back, also when the answer is a model wall", async () => {
  const shell = await startedWith(blockedBy("credits", "Out of credits."));
  shell.native.handlers.connect_gateway = () =>
    (shell.native.current = blockedBy("model", "The selected model is unavailable or rejected this request"));
  await click(shell, "replace-key-button");
  assert.deepEqual(wallView(shell).form, KEY_FORM);
  assert.equal(wallView(shell).actions, null);
  await shell.frame();
  assert.equal(shell.document.activeElement.id, "gateway-key");

  await submitWall(shell, "  vck_replacement_key_0001 \t", "openai/gpt-5.6-luna");
  assert.deepEqual(plain(shell.native.calls), [
    { command: "connect_gateway", args: { key: "vck_replacement_key_0001", model: "openai/gpt-5.6-luna" } },
    { command: "runtime_state", args: {} },
  ]);
  // The user asked for another key: the model wall keeps asking for one.
  assert.deepEqual(wallView(shell).form, KEY_FORM);
  assert.equal(wallView(shell).title, "Choose another model.");
  assert.equal(shownToast(shell), "The selected model is unavailable or rejected this request");

  shell.native.calls.length = 0;
  await submitWall(shell, "   ");
  assert.deepEqual(shell.native.calls, [], "a blank key is refused in the shell");
  assert.equal(shownToast(shell), "Enter a Vercel AI Gateway key.");
  assert.equal(shell.document.activeElement.id, "gateway-key");

  shell.native.handlers.connect_gateway = () => snapshot();
  await submitWall(shell, "vck_replacement_key_0002");
  assert.equal(wallView(shell).shown, false);
  assert.equal(shell.state.keyEntryRequested, false, "a connected answer ends the request");
  await shell.close();
});

test("the key input is emptied after every connection attempt, whatever its outcome", async () => {
  const rows = [
    ["connected", () => snapshot(), { wall: false, toast: null, refreshed: false }],
    [
      "answered with a wall",
      () => blockedBy("authentication", "The Vercel AI Gateway key was rejected", false),
      { wall: true, toast: "The Vercel AI Gateway key was rejected", refreshed: true },
    ],
    [
      "answered not connected without a wall",
      () => snapshot({ connected: false, hasCredential: false }),
      { wall: true, toast: "Vercel AI Gateway did not accept the connection.", refreshed: true },
    ],
    [
      "refused by the native side",
      () => {
        throw "Error: credential storage error: The credential store is locked.";
      },
      { wall: true, toast: "The credential store is locked.", refreshed: true },
    ],
  ];
  for (const [name, connect, expected] of rows) {
    const shell = await startedWith(blockedBy("missing_credential", "No key.", false), { connect_gateway: connect });
    await submitWall(shell, "vck_0123456789abcdef");
    assert.deepEqual(
      {
        wall: wallView(shell).shown,
        toast: shownToast(shell),
        refreshed: shell.native.commands().includes("runtime_state"),
      },
      expected,
      name,
    );
    assert.equal(shell.native.calls[0].args.key, "vck_0123456789abcdef", name);
    assert.equal(shell.byId("gateway-key").value, "", name);
    assert.equal(shell.byId("connect-button").textContent, "Connect Engine", name);
    assert.equal(shell.state.busy, false, name);
    await shell.close();
  }
});

test("the wall's model is checked in the shell; an empty choice means the default model", async () => {
  const shell = await startedWith(blockedBy("missing_credential", "No key.", false), { connect_gateway: () => snapshot() });
  const select = shell.byId("connection-model");
  select.append(new shell.window.Option("Not a route", "not a model"));
  await submitWall(shell, "vck_0123456789abcdef", "not a model");
  assert.deepEqual(shell.native.calls, []);
  assert.equal(shownToast(shell), "Use a model identifier in provider/model form.");
  assert.equal(shell.document.activeElement, select);
  assert.equal(shell.byId("gateway-key").value, "vck_0123456789abcdef", "nothing was attempted");

  select.selectedIndex = -1;
  await submitWall(shell);
  assert.deepEqual(plain(shell.native.calls[0]), {
    command: "connect_gateway",
    args: { key: "vck_0123456789abcdef", model: "openai/gpt-5.6-terra" },
  });
  await shell.close();
});

test("Tab wraps inside the wall and Escape does nothing", async () => {
  const shell = await startedWith(blockedBy("missing_credential", "No key.", false));
  const { window, document } = shell;
  const seenByPage = [];
  document.addEventListener("keydown", (event) => seenByPage.push(event.key));
  const press = (key, shiftKey = false) => {
    const event = new window.KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
    (document.activeElement || document.body).dispatchEvent(event);
    return [event.defaultPrevented, document.activeElement.id];
  };
  // In order: the panel, Get a key, the key, the model, Connect.
  shell.byId("connect-button").focus();
  assert.deepEqual(press("Tab"), [true, "connection-panel"]);
  assert.deepEqual(press("Tab", true), [true, "connect-button"]);
  shell.byId("gateway-key").focus();
  assert.deepEqual(press("Tab"), [false, "gateway-key"], "inside the cycle the browser moves on");
  shell.byId("reset-button").focus();
  assert.deepEqual(press("Tab", true), [true, "connect-button"], "from outside: the last");
  shell.byId("reset-button").focus();
  assert.deepEqual(press("Tab"), [true, "connection-panel"], "from outside: the first");

  assert.deepEqual(press("Escape"), [true, "connection-panel"]);
  assert.equal(wallView(shell).shown, true);
  assert.ok(!seenByPage.includes("Escape"), "Escape reaches nothing else");

  // Busy: every control is disabled and only the panel is left.
  shell.hooks.setBusy(true, "Checking Gateway");
  assert.deepEqual(press("Tab"), [true, "connection-panel"]);
  shell.hooks.setBusy(false);

  // The wall hidden: keys are left alone.
  shell.hooks.applyRuntime(snapshot());
  shell.byId("reset-button").focus();
  assert.deepEqual(press("Tab"), [false, "reset-button"]);
  assert.deepEqual(press("Escape"), [false, "reset-button"]);
  await shell.close();
});

test("the wall takes the focus when it appears and gives it to the world when it goes", async () => {
  const rows = [
    ["a refused key: the key input", blockedBy("authentication", "Rejected.", false), "gateway-key"],
    ["a refused model: the model select", blockedBy("model", "Refused."), "connection-model"],
    ["a stopped account: Try again", blockedBy("credits", "Out of credits."), "retry-button"],
  ];
  for (const [name, answer, expected] of rows) {
    const shell = await startedWith(snapshot());
    shell.byId("reset-button").focus();
    shell.hooks.applyRuntime(answer);
    await shell.frame();
    assert.equal(shell.document.activeElement.id, expected, name);

    // Staying visible with the focus outside: the panel.
    shell.byId("reset-button").focus();
    shell.hooks.render();
    await shell.frame();
    assert.equal(shell.document.activeElement.id, "connection-panel", name);

    shell.hooks.applyRuntime(snapshot());
    await shell.frame();
    assert.equal(shell.document.activeElement, shell.frames().active, name);
    await shell.close();
  }
});

test("Try again checks the stored key, or restarts the engine after a local failure", async () => {
  const shell = await startedWith(blockedBy("network", "No route."), {
    retry_gateway: () => blockedBy("network", "Still no route."),
  });
  await click(shell, "retry-button");
  assert.deepEqual(shell.native.commands(), ["retry_gateway", "runtime_state"]);
  assert.equal(shownToast(shell), "Still no route.");
  shell.native.handlers.retry_gateway = () => snapshot();
  await click(shell, "retry-button");
  assert.equal(wallView(shell).shown, false);
  assert.equal(shell.state.busy, false);
  await shell.close();

  let bootstraps = 0;
  const failing = await startedWith(snapshot(), {
    bootstrap: () => {
      bootstraps += 1;
      if (bootstraps === 1) throw "Vantrel Engine could not preserve its local state: disk full";
      return snapshot();
    },
  });
  await click(failing, "retry-button");
  assert.equal(failing.state.busyLabel, "Starting engine");
  await failing.advance(240);
  assert.deepEqual(failing.native.commands(), ["bootstrap", "list_models"]);
  assert.deepEqual([wallView(failing).shown, failing.state.runtimeUnavailable, failing.state.busy], [false, false, false]);
  await failing.close();

});

test("Forget stored key asks first, then shows the key form", async () => {
  const shell = await startedWith(blockedBy("credits", "Out of credits."), {
    disconnect_gateway: () => blockedBy("missing_credential", "No key.", false),
  });
  const questions = [];
  let answer = false;
  shell.window.confirm = (question) => {
    questions.push(question);
    return answer;
  };
  await click(shell, "forget-key-button");
  assert.deepEqual(questions, ["Forget the stored Vercel AI Gateway key? The current world will remain on this computer."]);
  assert.deepEqual(shell.native.calls, [], "declined");

  answer = true;
  await click(shell, "forget-key-button");
  assert.deepEqual(shell.native.commands(), ["disconnect_gateway"]);
  assert.equal(wallView(shell).title, "Connect the Engine.");
  assert.deepEqual(wallView(shell).form, KEY_FORM);

  shell.state.hasCredential = true;
  shell.native.handlers.disconnect_gateway = () => {
    throw "Error: Vantrel Engine is already working";
  };
  shell.native.calls.length = 0;
  await click(shell, "forget-key-button");
  assert.deepEqual(shell.native.commands(), ["disconnect_gateway"], "no refresh after a refusal");
  assert.equal(shownToast(shell), "Vantrel Engine is already working");
  assert.equal(shell.state.busy, false);

  shell.state.hasCredential = false;
  shell.native.calls.length = 0;
  await click(shell, "forget-key-button");
  assert.deepEqual(shell.native.calls, [], "no key stored");
  await shell.close();
});

test("both gateway account buttons open the account page without the busy lock", async () => {
  let busyDuringCall = null;
  const shell = await startedWith(blockedBy("credits", "Out of credits."), {
    open_gateway_account: () => {
      busyDuringCall = shell.state.busy;
      return null;
    },
  });
  await click(shell, "gateway-account-button");
  await click(shell, "get-key-button");
  assert.deepEqual(shell.native.commands(), ["open_gateway_account", "open_gateway_account"]);
  assert.equal(busyDuringCall, false);
  shell.native.handlers.open_gateway_account = () => {
    throw "No browser could be started.";
  };
  await click(shell, "gateway-account-button");
  assert.equal(shownToast(shell), "No browser could be started.");
  await shell.close();
});

test("the title page's model choice sends only a real change and undoes a refused one", async () => {
  const shell = await startedWith(snapshot(), {
    set_model: ({ model }) => snapshot({ model }),
  });
  const select = shell.byId("engine-model");
  const choose = async (model) => {
    select.focus();
    select.value = model;
    select.dispatchEvent(new shell.window.Event("change", { bubbles: true }));
    await shell.settle();
  };

  await choose("openai/gpt-5.6-terra");
  assert.deepEqual(shell.native.calls, [], "the current model");

  await choose("openai/gpt-5.6-sol");
  assert.deepEqual(plain(shell.native.calls), [{ command: "set_model", args: { model: "openai/gpt-5.6-sol" } }]);
  assert.equal(shell.state.model, "openai/gpt-5.6-sol");
  assert.equal(shownToast(shell), "Model changed. The current world was preserved.");
  assert.equal(shell.document.activeElement, select, "the focus returns to the select");

  shell.native.handlers.set_model = () => {
    throw "gateway error: The selected model is unavailable or rejected this request";
  };
  shell.native.current = snapshot({ model: "openai/gpt-5.6-sol" });
  shell.native.calls.length = 0;
  await choose("openai/gpt-5.5");
  assert.deepEqual(shell.native.commands(), ["set_model", "runtime_state"]);
  assert.equal(select.value, "openai/gpt-5.6-sol");
  assert.equal(shownToast(shell), "The selected model is unavailable or rejected this request");
  assert.equal(shell.state.busy, false);
  await shell.close();
});

test("the model lists follow list_models, keeping only usable identifiers", async () => {
  const names = (select) => Array.from(select.options, (option) => [option.value, option.textContent, option.title]);
  const DEFAULT_ONLY = [["openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)", "openai/gpt-5.6-terra"]];
  const rows = [
    [
      "the offered models",
      () => OFFERED_MODELS.map(([id, name]) => ({ id, name })),
      "openai/gpt-5.6-luna",
      OFFERED_MODELS.map(([id, name]) => [id, name, id]),
      "openai/gpt-5.6-luna",
    ],
    [
      "unusable items dropped, names as text, the id when nameless",
      () =>
        JSON.stringify([
          { id: "openai/gpt-5.5", name: "<b>Frontier</b>" },
          { id: "openai/gpt 5", name: "spaced" },
          { id: 42, name: "number" },
          "openai/gpt-5.6-sol",
          { id: "openai/gpt-5.6-luna" },
        ]),
      "openai/gpt-5.6-sol",
      [
        ["openai/gpt-5.5", "<b>Frontier</b>", "openai/gpt-5.5"],
        ["openai/gpt-5.6-luna", "openai/gpt-5.6-luna", "openai/gpt-5.6-luna"],
      ],
      // The selects show the current model, which is not offered: nothing.
      "",
    ],
    ["not a list", () => ({ data: [] }), "openai/gpt-5.6-terra", DEFAULT_ONLY, "openai/gpt-5.6-terra"],
    ["an empty list", () => "[]", "openai/gpt-5.6-terra", DEFAULT_ONLY, "openai/gpt-5.6-terra"],
    [
      "a failure",
      () => {
        throw "command list_models not found";
      },
      "openai/gpt-5.6-terra",
      DEFAULT_ONLY,
      "openai/gpt-5.6-terra",
    ],
  ];
  for (const [name, listModels, model, options, selected] of rows) {
    const shell = await startedWith(snapshot({ model }), { list_models: listModels });
    for (const id of ["engine-model", "connection-model"]) {
      const select = shell.byId(id);
      assert.deepEqual(names(select), options, `${name}: ${id}`);
      assert.equal(select.querySelector("b"), null, name);
      assert.equal(select.value, selected, `${name}: ${id}`);
    }
    await shell.close();
  }
});
