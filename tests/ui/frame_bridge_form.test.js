"use strict";
// The title page's world form: which events submit, what a submission sends,
// and how the elements it sends are described.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFrame, edited, TITLE_PAGE, TOKEN } = require("./frame_harness");

const IGNITE = '<button class="ignite-submit" id="ignite-submit" type="submit">Ignite</button>';

async function titleFrame(page = TITLE_PAGE, value = "A lighthouse on a salt marsh") {
  const frame = await openFrame(page);
  const form = frame.document.querySelector("#world-form");
  const input = frame.document.querySelector("#world");
  const button = frame.document.querySelector("button.ignite-submit");
  input.value = value;
  return { frame, form, input, button };
}

const interactions = (frame) => frame.messagesOf("vantrel:interaction").map((message) => message.interaction);

test("only trusted user input submits the world form", async () => {
  const rows = [
    { name: "Enter in the world input", submits: true, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter" }) },
    { name: "click on Ignite", submits: true, act: (f, ui) => f.fireTrusted(ui.button, "click", {}) },
    { name: "the form's own submit event", submits: true, act: (f, ui) => ui.form.requestSubmit() },
    {
      name: "script-made Enter",
      submits: false,
      act: (f, ui) =>
        ui.input.dispatchEvent(new f.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })),
    },
    // A script-made click still activates the button, which fires a trusted submit event.
    { name: "script-made click on Ignite", submits: false, act: (f, ui) => ui.button.click() },
    {
      name: "script-made click event",
      submits: false,
      act: (f, ui) => ui.button.dispatchEvent(new f.window.MouseEvent("click", { bubbles: true, cancelable: true })),
    },
    {
      name: "script-made submit event",
      submits: false,
      act: (f, ui) => ui.form.dispatchEvent(new f.window.Event("submit", { bubbles: true, cancelable: true })),
    },
    { name: "Shift+Enter", submits: false, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", shiftKey: true }) },
    { name: "Alt+Enter", submits: false, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", altKey: true }) },
    { name: "Control+Enter", submits: false, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", ctrlKey: true }) },
    { name: "Meta+Enter", submits: false, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", metaKey: true }) },
    {
      name: "Enter while composing",
      submits: false,
      act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", isComposing: true }),
    },
    {
      name: "Enter that commits an input method's text",
      submits: false,
      act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "Enter", keyCode: 229 }),
    },
    { name: "another key", submits: false, act: (f, ui) => f.fireTrusted(ui.input, "keydown", { key: "a" }) },
  ];
  for (const row of rows.filter((candidate) => candidate.submits)) {
    const { frame, ...ui } = await titleFrame();
    row.act(frame, ui);
    assert.equal(interactions(frame).length, 1, row.name);
    assert.equal(frame.document.documentElement.classList.contains("vantrel-engine-busy"), true, row.name);
    frame.close();
  }
  // What does not submit leaves the page as it was, so those rows share one.
  const { frame, ...ui } = await titleFrame();
  for (const row of rows.filter((candidate) => !candidate.submits)) {
    row.act(frame, ui);
    assert.equal(interactions(frame).length, 0, row.name);
    assert.equal(frame.document.documentElement.classList.contains("vantrel-engine-busy"), false, row.name);
  }
  frame.close();
});

test("the key and click that submit are cancelled; a modified Enter is cancelled without submitting", async () => {
  const rows = [
    { name: "Enter", init: { key: "Enter" }, cancelled: true },
    { name: "Shift+Enter", init: { key: "Enter", shiftKey: true }, cancelled: true },
    // Cancelling the key would take the text from the input method.
    { name: "Enter while composing", init: { key: "Enter", isComposing: true }, cancelled: false },
  ];
  for (const row of rows) {
    const { frame, input } = await titleFrame();
    assert.equal(frame.fireTrusted(input, "keydown", row.init), !row.cancelled, row.name);
    frame.close();
  }
  const { frame, button } = await titleFrame();
  assert.equal(frame.fireTrusted(button, "click", {}), false);
  frame.close();
});

test("a submission sends the world and the described form, then holds the form busy", async () => {
  const { frame, input, button } = await titleFrame();
  frame.fireTrusted(button, "click", {});
  const [message] = frame.messagesOf("vantrel:interaction");
  assert.equal(message.transportToken, TOKEN);
  const { timestamp, ...interaction } = message.interaction;
  assert.match(timestamp, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  assert.deepEqual(interaction, {
    kind: "submit",
    target: {
      tag: "button",
      id: "ignite-submit",
      classes: ["ignite-submit"],
      text: "Ignite",
      attributes: { class: "ignite-submit", id: "ignite-submit", type: "submit" },
    },
    form: {
      tag: "form",
      id: "world-form",
      classes: ["world-form"],
      text: "Describe a world\n\n\nIgnite",
      attributes: { class: "world-form", id: "world-form" },
    },
    fields: [{ name: "world", id: "world", type: "text", value: "A lighthouse on a salt marsh" }],
    title: "Vantrel Engine",
  });

  const root = frame.document.documentElement;
  assert.equal(root.getAttribute("aria-busy"), "true");
  assert.equal(root.getAttribute("data-vantrel-trusted-busy"), "engine");
  assert.equal(input.disabled, true);
  assert.equal(button.disabled, true);
  // While busy the form cannot send again.
  frame.fireTrusted(input, "keydown", { key: "Enter" });
  frame.fireTrusted(button, "click", {});
  assert.equal(interactions(frame).length, 1);

  frame.deliver({ type: "vantrel:operation-complete", transportToken: TOKEN });
  assert.equal(input.disabled, false);
  frame.fireTrusted(input, "keydown", { key: "Enter" });
  assert.equal(interactions(frame).length, 2);
  frame.close();
});

test("a submission needs one valid, non-blank world description", async () => {
  const rows = [
    { name: "an empty, required field", value: "", sent: null, invalid: true },
    { name: "white space only", value: " \t  ", sent: null },
    { name: "a disabled field", value: "A harbour", disable: true, sent: null },
    { name: "more than 2,000 code units", value: "a".repeat(2001), sent: "a".repeat(2000) },
    { name: "exactly 2,000 code units", value: "é".repeat(2000), sent: "é".repeat(2000) },
  ];
  for (const row of rows) {
    const { frame, input } = await titleFrame(TITLE_PAGE, row.value);
    let invalidShown = false;
    input.addEventListener("invalid", () => {
      invalidShown = true;
    });
    if (row.disable) input.disabled = true;
    frame.fireTrusted(input, "keydown", { key: "Enter" });
    const sent = interactions(frame);
    if (row.sent === null) assert.equal(sent.length, 0, row.name);
    else assert.equal(sent[0].fields[0].value, row.sent, row.name);
    assert.equal(invalidShown, Boolean(row.invalid), row.name);
    frame.close();
  }
});

test("element descriptions leave out values, documents, styles and handlers, and are bounded", async () => {
  const classes = Array.from({ length: 40 }, (_, index) => `c${index}`);
  const rows = [
    {
      name: "filtered attributes",
      button:
        '<button class="ignite-submit" id="ignite-submit" type="submit" value="secret" srcdoc="<p>" style="color: red" ' +
        'onclick="void 0" ONMOUSEOVER="void 0" on-custom="x" on_x2="x" on="kept" data-note="kept" aria-label="Start">Ignite</button>',
      check: (target) =>
        assert.deepEqual(target.attributes, {
          class: "ignite-submit",
          id: "ignite-submit",
          type: "submit",
          on: "kept",
          "data-note": "kept",
          "aria-label": "Start",
        }),
    },
    {
      name: "attribute values cut to 700 code units",
      button: `<button class="ignite-submit" type="submit" data-note="${"n".repeat(701)}">Ignite</button>`,
      check: (target) => assert.equal(target.attributes["data-note"], "n".repeat(700)),
    },
    {
      name: "the first 30 classes",
      button: `<button class="ignite-submit ${classes.join(" ")}" type="submit">Ignite</button>`,
      check: (target) => assert.deepEqual(target.classes, ["ignite-submit", ...classes.slice(0, 29)]),
    },
    {
      name: "text trimmed, then cut to 2,000 code units",
      button: `<button class="ignite-submit" type="submit">  ${"t".repeat(2001)}  </button>`,
      check: (target) => assert.equal(target.text, "t".repeat(2000)),
    },
    {
      name: "the label when there is no text, and no id",
      button: '<button class="ignite-submit" type="submit" aria-label="  Start the world ">  </button>',
      check: (target) => {
        assert.equal(target.text, "Start the world");
        assert.equal(target.id, null);
      },
    },
  ];
  for (const row of rows) {
    const { frame, button } = await titleFrame(edited(TITLE_PAGE, [[IGNITE, row.button]]));
    frame.fireTrusted(button, "click", {});
    const [interaction] = interactions(frame);
    assert.ok(interaction, row.name);
    row.check(interaction.target);
    frame.close();
  }
});
