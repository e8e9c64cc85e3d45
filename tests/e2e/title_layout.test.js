"use strict";
// The title page's layout at the window sizes a user meets, from the window's
// minimum up and in the narrow layout: the wordmark breaks only between its
// two words (or not at all), the world field fills its place in the form row
// though it is laid out on its own, and the model control shows the whole
// name of every offered model. A screenshot of each size is kept as test
// output.

const { after, before, test } = require("node:test");
const { holdWindowSize, keepScreenshot } = require("./harness.js");
const { assert, connectWithKey, engineForFile, inActiveFrame, waitForScript } = require("./engine.js");

const engine = engineForFile({ before, after });

// The window's size as the program opens it.
const WINDOW = { width: 1280, height: 800 };

// The names of the offered models, as the engine lists them.
const MODEL_NAMES = ["GPT-5.6 Sol (imaginative)", "GPT-5.6 Terra (balanced)", "GPT-5.6 Luna (affordable)", "GPT-5.5 (frontier)"];

// The window sizes: its minimum, the size it opens at, a large screen, and two
// widths of the narrow layout, where the window is held below its minimum as a
// window manager that ignores size hints would hold it. Xvfb's screen is 1600
// by 1000: a larger window reaches past its edge, but the webview still lays
// out and draws the whole of it, and the screenshot is the webview's own.
const SIZES = [
  { width: 900, height: 600 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
  { width: 600, height: 700, held: true },
  { width: 420, height: 700, held: true },
];

// The wordmark's lines, as the text of the letters on each, once the frame is
// `arguments[0]` pixels wide and the bridge has split the wordmark; whether
// every line lies inside the window and is centred under the heading as plain
// text would be (a space left at the end of a line would push it aside).
// Letters belong to one line when their boxes overlap by more than half a letter.
const WORDMARK_LINES = `
  const heading = document.getElementById("vantrel-engine-title");
  if (innerWidth !== arguments[0] || heading.getAttribute("data-vantrel-wave-ready") !== "true") return null;
  const lines = [];
  for (const letter of heading.querySelectorAll(".wordmark-letter")) {
    const box = letter.getBoundingClientRect();
    const middle = (box.top + box.bottom) / 2;
    let line = lines.find((seen) => Math.abs(seen.middle - middle) < box.height / 2);
    if (!line) lines.push(line = { middle, text: "", left: Infinity, right: -Infinity });
    line.text += letter.textContent;
    if (letter.textContent === " ") continue;
    line.left = Math.min(line.left, box.left);
    line.right = Math.max(line.right, box.right);
  }
  const whole = heading.getBoundingClientRect();
  return { lines: lines.map((line) => line.text.trim()),
           inside: lines.every((line) => line.left >= 0 && line.right <= innerWidth),
           centred: lines.every((line) => Math.abs(line.left + line.right - whole.left - whole.right) <= 2) };`;

// Where the world field sits in its form row, once the frame is `arguments[0]`
// pixels wide. The field is laid out and painted as a box of its own (so that
// the suggestion fade restyles nothing around it), which sizes it by its own
// rules alone: it must still fill its column, beside Ignite in the wide layout
// and above it in the narrow one, at its full height.
const WORLD_FIELD = `
  if (innerWidth !== arguments[0]) return null;
  const field = document.getElementById("world").getBoundingClientRect();
  const row = document.querySelector(".world-shell").getBoundingClientRect();
  const ignite = document.getElementById("ignite-submit").getBoundingClientRect();
  const near = (a, b) => Math.abs(a - b) <= 0.5;
  const beside = near(field.left, row.left) && near(field.right + 14, ignite.left) && near(ignite.right, row.right);
  const above = near(field.left, row.left) && near(field.right, row.right) && near(field.bottom + 14, ignite.top);
  return { height: field.height, place: beside ? "beside" : above ? "above" : JSON.stringify({ field, row, ignite }) };`;

// The model control with each offered model selected in turn: the width of
// the selected name in the select's own font against the select's content
// box, and where the control and the select are. The selection is put back.
const MODEL_CONTROL = `
  const control = document.getElementById("model-control");
  const select = document.getElementById("engine-model");
  if (innerWidth !== arguments[0] || control.hidden || control.getClientRects().length === 0) return null;
  const style = getComputedStyle(select);
  const pen = document.createElement("canvas").getContext("2d");
  pen.font = [style.fontStyle, style.fontWeight, style.fontSize, style.fontFamily].join(" ");
  const chosen = select.value;
  const names = [];
  for (const option of select.options) {
    select.value = option.value;
    const name = select.selectedOptions[0].text;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    names.push({ name, whole: pen.measureText(name).width <= room });
  }
  select.value = chosen;
  const chip = control.getBoundingClientRect();
  const chipStyle = getComputedStyle(control);
  const box = select.getBoundingClientRect();
  return {
    names,
    chipInWindow: chip.left >= 0 && chip.right <= innerWidth,
    selectInChip: box.left >= chip.left && box.right <= chip.right - parseFloat(chipStyle.paddingRight),
    // A font the canvas cannot read leaves its own small default in place.
    fontTaken: pen.font.includes(style.fontSize),
  };`;

// Waits until the page has settled at its new size, as a screenshot should
// show it: the mark drawn and, outside the narrow layout (where the help
// bubble has a place of its own), the bubble moved beside Ignite, which the
// shell does on the bridge's next report.
async function settled(session, size) {
  const ignite = await inActiveFrame(session, () => waitForScript(session, "the mark", `
    const image = document.querySelector("img.vantrel-engine-logo");
    if (!image || !image.complete || image.getBoundingClientRect().width === 0) return null;
    const box = document.getElementById("ignite-submit").getBoundingClientRect();
    return { right: box.right, middle: box.top + box.height / 2 };`));
  if (size.held) return;
  await waitForScript(session, "the help bubble beside Ignite", `
    const [ignite] = arguments;
    const frame = document.querySelector(".engine-frame.is-active").getBoundingClientRect();
    const help = document.getElementById("title-help").getBoundingClientRect();
    const left = Math.min(innerWidth - 50, frame.left + ignite.right + 14);
    return Math.abs(help.left - left) <= 1 && Math.abs(help.top + help.height / 2 - frame.top - ignite.middle) <= 1
      ? true : null;`, ignite);
}

// Gives the window `size` (held there for the narrow layout), runs `step`
// once the shell page has that size, and opens the window as it was.
async function atSize(session, size, step) {
  const hold = size.held ? await holdWindowSize("Vantrel Engine", size.width, size.height) : null;
  try {
    if (!hold) await session.setWindowRect({ width: size.width, height: size.height });
    await waitForScript(session, "the window's new size",
      "return innerWidth === arguments[0] && innerHeight === arguments[1] ? true : null;", size.width, size.height);
    return await step();
  } finally {
    if (hold) await hold.release();
    await session.setWindowRect(WINDOW);
  }
}

// Connects once, for the first test: the model control is shown only while
// the engine is connected.
let connecting;
function connected() {
  connecting ??= (async () => {
    const { session, gateway } = engine();
    await connectWithKey(session, gateway, "vck_title-key-0006");
    await waitForScript(session, "the offered models", `
      const names = [...document.getElementById("engine-model").options].map((option) => option.text);
      return names.join("|") === arguments[0] ? true : null;`, MODEL_NAMES.join("|"));
  })();
  return connecting;
}

for (const size of SIZES) {
  const name = `${size.width}x${size.height}`;
  test(`at ${name}${size.held ? " (narrow layout)" : ""} the wordmark breaks only between its words and every model's name is whole`, async () => {
    await connected();
    const { session } = engine();
    await atSize(session, size, async () => {
      const [wordmark, field] = await inActiveFrame(session, async () => [
        await waitForScript(session, "the wordmark", WORDMARK_LINES, size.width),
        await waitForScript(session, "the world field", WORLD_FIELD, size.width),
      ]);
      const control = await waitForScript(session, "the model control", MODEL_CONTROL, size.width);
      await settled(session, size);
      await keepScreenshot(session, `title-${name}`);
      assert.ok([["Vantrel Engine"], ["Vantrel", "Engine"]].some((lines) =>
        JSON.stringify(lines) === JSON.stringify(wordmark.lines)), JSON.stringify(wordmark.lines));
      assert.deepEqual([wordmark.inside, wordmark.centred], [true, true]);
      assert.deepEqual(field, { height: 46, place: size.width > 760 ? "beside" : "above" });
      assert.deepEqual(control, {
        names: MODEL_NAMES.map((model) => ({ name: model, whole: true })),
        chipInWindow: true,
        selectInChip: true,
        fontTaken: true,
      });
    });
  });
}
