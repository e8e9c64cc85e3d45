"use strict";
// A model page nested deeper than the frame builds it as written, in the
// program itself: the page check refuses it as any other refusal, so the turn
// asks for a repair and nothing is committed; the same page nested within the
// bound is committed and shown. (Before the bound, such a page was committed
// and then refused by the shell on every start, behind a wall with no way out.)

const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { ROOT } = require("./harness.js");
const { chatAnswer } = require("./gateway.js");
const { IGNITION } = require("./model_pages.js");
const {
  assert, connectWithKey, engineForFile, eventsNamed, ignite, inActiveFrame, waitForScreen,
} = require("./engine.js");

const engine = engineForFile({ before, after });

const TITLE_PAGE = fs.readFileSync(path.join(ROOT, "resources", "seed", "VantrelEngine", "index.html"), "utf8");
const WORLD = "a causeway to a tidal island";
const DEEP = "Model output nests elements deeper than Vantrel Engine's 512-level limit";
const UNCHANGED =
  "Vantrel Engine could not produce a valid next frame after an automatic repair attempt. The current world is unchanged.";

// The ignition page with a one-cell table inside `divs` nested divs in its
// scene: inside 505 the cell is the 512th element open (html, body and the
// scene are the first three).
function tableInDivs(divs) {
  const scene = IGNITION.indexOf('<div class="scene"');
  const at = IGNITION.indexOf(">", scene) + 1;
  assert.ok(scene > 0, "the ignition page has a scene");
  const table = '<table class="label"><tbody><tr><td>Old Causeway</td></tr></tbody></table>';
  return IGNITION.slice(0, at) + "<div>".repeat(divs) + table + "</div>".repeat(divs) + IGNITION.slice(at);
}

// The repair request's validator sentence, and the outcome of each finished turn.
async function repairAndOutcomes(gateway, state, from) {
  const requests = (await gateway.chatRequests()).slice(from);
  const repair = requests.at(-1).json.messages.at(-1).content;
  const sentence = /local validator: (.*)\n/.exec(repair)[1];
  const outcomes = eventsNamed(state.newLogEvents(), "turn.inference.finish").map((event) => event.outcome);
  return { requests: requests.length, sentence, outcomes };
}

test("a page nested past the bound is refused to the model; a second one leaves the title page", async () => {
  const { session, gateway, state } = engine();
  await connectWithKey(session, gateway, "vck_depth-key-0005");
  state.newLogEvents();
  const before = (await gateway.chatRequests()).length;
  await gateway.answer(chatAnswer(tableInDivs(600)), chatAnswer(tableInDivs(600)));
  await ignite(session, WORLD);
  const seen = await waitForScreen(session, "the failed turn's toast", (view) => view.toast !== null);
  assert.equal(seen.toast, UNCHANGED);
  assert.equal(seen.wall, null);
  assert.equal(seen.page, "title");
  assert.deepEqual(await repairAndOutcomes(gateway, state, before),
    { requests: 2, sentence: DEEP, outcomes: ["invalidresponse"] });
  assert.equal(state.worldPage(), TITLE_PAGE);
  assert.equal(state.contractPage(), TITLE_PAGE);
  await session.execute('document.getElementById("toast").hidden = true;');
});

test("repaired within the bound, the page is committed and shown with its table whole", async () => {
  const { session, gateway, state } = engine();
  const before = (await gateway.chatRequests()).length;
  const shown = tableInDivs(505);
  await gateway.answer(chatAnswer(tableInDivs(600)), chatAnswer(shown));
  await ignite(session, WORLD);
  const seen = await waitForScreen(session, "the world page", (view) => view.page === "world");
  assert.equal(seen.toast, null);
  assert.deepEqual(await repairAndOutcomes(gateway, state, before),
    { requests: 2, sentence: DEEP, outcomes: ["ok"] });
  assert.equal(state.worldPage(), shown);
  // The frame holds the cell where the page put it: in its row, in its table,
  // the 512th element down.
  const cell = await inActiveFrame(session, () => session.execute(`
    const cell = document.querySelector(".scene td");
    let depth = 0;
    for (let element = cell; element !== null; element = element.parentElement) depth += 1;
    return cell && [cell.textContent, cell.parentElement.localName, cell.closest("table") !== null, depth];`));
  assert.deepEqual(cell, ["Old Causeway", "tr", true, 512]);
});
