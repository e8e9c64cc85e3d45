"use strict";
// The pages the loopback gateway double answers as the model: the world
// contract's two example pages (an ignition and its successor, which the
// program's own tests prove acceptable) and a third turn made from the second,
// plus a candidate the page checks refuse.

const fs = require("node:fs");
const path = require("node:path");

const CONTRACT = fs.readFileSync(
  path.join(__dirname, "..", "..", "resources", "seed", "VantrelEngine", "context.txt"), "utf8");

function examplePage(name) {
  const begin = `BEGIN EXAMPLE PAGE: ${name}\n`;
  const end = `END EXAMPLE PAGE: ${name}\n`;
  const from = CONTRACT.indexOf(begin);
  const to = CONTRACT.indexOf(end);
  if (from < 0 || to < from) throw new Error(`the world contract has no example page ${name}`);
  // Without its last line feed: the program trims the model's reply before it
  // judges and stores it, so this is the page as stored.
  return CONTRACT.slice(from + begin.length, to).trimEnd();
}

function replaced(page, pairs) {
  let result = page;
  for (const [from, to] of pairs) {
    if (!result.includes(from)) throw new Error(`the page has no ${JSON.stringify(from)}`);
    result = result.replace(from, to);
  }
  return result;
}

const IGNITION = examplePage("IGNITION");
const SUCCESSOR = examplePage("SUCCESSOR");
// TURN 3 after SUCCESSOR: the storm rises again, the oil runs lower.
const THIRD = replaced(SUCCESSOR, [
  ["TURN: 2 | PHASE: Calm Season | ENTROPY: 0.41", "TURN: 3 | PHASE: Calm Season | ENTROPY: 0.47"],
  ["AXIS storm = 0.38 (Δ +0.08) — the swell is rising", "AXIS storm = 0.46 (Δ +0.08) — spray reaches the gallery"],
  ["AXIS supply = 0.69 (Δ -0.03) — extra oil is burning", "AXIS supply = 0.66 (Δ -0.03) — the oil runs lower"],
  ["EVENTS: fog covers the reef · the lamp", "EVENTS: a gull shelters on the gallery · fog covers the reef · the lamp"],
  // Markup quoted in the narration, which the shell must show as text.
  ["Fog slides in from the east and swallows the reef.",
   "Spray climbs to the &lt;b&gt;gallery&lt;/b&gt; and a gull shelters by the lamp."],
]);
// Skips a turn: the page checks refuse it, so the turn asks for one repair.
const SKIPPING_TURN = replaced(THIRD, [["TURN: 3 |", "TURN: 4 |"]]);

// The narration of a world page, as the shell shows it beside the world.
function narrationOf(page) {
  const markup = /<section class="narration">([^<]*)<\/section>/.exec(page)[1];
  return markup.replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&amp;", "&");
}

module.exports = { IGNITION, SUCCESSOR, THIRD, SKIPPING_TURN, narrationOf };
