"use strict";
// The rotating world suggestions of the title page: the random draw, the cycles
// and their timing.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFrame, TITLE_PAGE } = require("./frame_harness");

const MAX_UINT32 = 0xffffffff;

const placeholder = (frame) => frame.document.querySelector("#world").placeholder;

// The suggestions shown, the first at boot and then one per interval.
function shownSuggestions(frame, count) {
  const shown = [placeholder(frame)];
  // The interval starts at boot; each change lands 360 ms after its tick.
  let step = 3360;
  while (shown.length < count) {
    frame.clock.advance(step);
    step = 3000;
    shown.push(placeholder(frame));
  }
  return shown;
}

// A cryptographic source that hands out the given values in order and counts
// any draw beyond them (a throw would only send the bridge to its fallback).
function scriptedSource(values) {
  const queue = [...values];
  const source = (array) => {
    if (queue.length === 0) source.overdrawn += 1;
    array[0] = queue.length > 0 ? queue.shift() : 0;
    return array;
  };
  source.overdrawn = 0;
  source.remaining = () => queue.length;
  return source;
}

test("the draw falls back to the ordinary source only after 8 rejections or a failing source", async () => {
  // Booting shuffles one cycle: 25 draws, for bounds 26 down to 2. Powers of two
  // reject nothing, so 2, 4, 8 and 16 always take the first value.
  const rows = [
    { name: "every value rejected", values: () => MAX_UINT32, cryptoCalls: 4 + 21 * 8, randomCalls: 21 },
    // Seven rejections, then a value every bound accepts.
    { name: "accepted on the eighth value", values: (call) => (call % 8 === 7 ? 0 : MAX_UINT32), randomCalls: 0 },
    { name: "every value accepted", values: () => 0, cryptoCalls: 25, randomCalls: 0 },
    { name: "a failing source", values: null, throws: true, cryptoCalls: 25, randomCalls: 25 },
    { name: "no cryptographic source", absent: true, randomCalls: 25 },
  ];
  for (const row of rows) {
    let cryptoCalls = 0;
    let randomCalls = 0;
    const getRandomValues = (array) => {
      const call = cryptoCalls;
      cryptoCalls += 1;
      if (row.throws) throw new Error("the source failed");
      array[0] = row.values(call);
      return array;
    };
    const frame = await openFrame(TITLE_PAGE, {
      getRandomValues: row.absent ? null : getRandomValues,
      mathRandom: () => {
        randomCalls += 1;
        return 0.5;
      },
    });
    assert.notEqual(placeholder(frame), "Describe any world", row.name);
    if (row.cryptoCalls !== undefined) assert.equal(cryptoCalls, row.cryptoCalls, row.name);
    assert.equal(randomCalls, row.randomCalls, row.name);
    frame.close();
  }
});

test("a new cycle never starts with the suggestion shown last", async () => {
  // Values equal to the position leave a Fisher–Yates shuffle in list order.
  const identity = Array.from({ length: 25 }, (_, index) => 25 - index);
  // The second cycle first swaps the last suggestion to the front; the repair
  // then swaps it with position 1 + 4.
  const secondCycle = [0, ...identity.slice(1), 4];
  const source = scriptedSource([...identity, ...secondCycle]);
  const frame = await openFrame(TITLE_PAGE, { getRandomValues: source });

  const shown = shownSuggestions(frame, 52);
  const list = shown.slice(0, 26);
  assert.equal(new Set(list).size, 26);
  assert.equal(list[0], "A tranquil lake with a boat in Northern California");
  assert.equal(list[25], "Boring corporate training");
  const expectedSecond = [list[5], ...list.slice(1, 5), list[25], ...list.slice(6, 25), list[0]];
  assert.deepEqual(shown.slice(26), expectedSecond);
  assert.equal(source.remaining(), 0);
  assert.equal(source.overdrawn, 0);
  frame.close();
});

test("every cycle shows each suggestion once, never the last one twice in a row", async () => {
  // A seeded generator in place of both sources, so failures reproduce.
  let seed = 20;
  const nextRandom = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const frame = await openFrame(TITLE_PAGE, { getRandomValues: null, mathRandom: nextRandom });
  const shown = shownSuggestions(frame, 26 * 40);
  const everySuggestion = [...new Set(shown)].sort();
  assert.equal(everySuggestion.length, 26);
  for (let cycle = 0; cycle < 40; cycle += 1) {
    const slice = shown.slice(cycle * 26, cycle * 26 + 26);
    assert.deepEqual([...slice].sort(), everySuggestion, `cycle ${cycle}`);
  }
  for (let index = 1; index < shown.length; index += 1) {
    assert.notEqual(shown[index], shown[index - 1], `suggestion ${index}`);
  }
  frame.close();
});

test("suggestions change every 3 seconds, fading for 360 ms unless motion is reduced", async () => {
  const rows = [
    { name: "full motion", reducedAtBoot: false, fades: true },
    { name: "reduced motion from the start", reducedAtBoot: true, fades: false },
    { name: "reduced motion switched on before the tick", reducedAtBoot: false, reduceLater: true, fades: false },
  ];
  for (const row of rows) {
    const frame = await openFrame(TITLE_PAGE, { reducedMotion: row.reducedAtBoot });
    const root = frame.document.documentElement;
    const first = placeholder(frame);
    assert.notEqual(first, "Describe any world", row.name);
    if (row.reduceLater) frame.preference.set(true);

    frame.clock.advance(2999);
    assert.equal(placeholder(frame), first, row.name);
    frame.clock.advance(1);
    assert.equal(root.classList.contains("vantrel-suggestion-fade"), row.fades, row.name);
    assert.equal(placeholder(frame) === first, row.fades, row.name);
    if (row.fades) {
      frame.clock.advance(359);
      assert.equal(placeholder(frame), first, row.name);
      frame.clock.advance(1);
      assert.notEqual(placeholder(frame), first, row.name);
      assert.equal(root.classList.contains("vantrel-suggestion-fade"), false, row.name);
    }
    frame.close();
  }
});
