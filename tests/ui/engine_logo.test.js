"use strict";
// The engine mark the shell sends to the title page: the frame bridge shows it
// only when it is a PNG of at most 163,840 bytes that decodes at 512 by 512.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { PNG_SIGNATURE, readPng } = require("./png");

const ENGINE_LOGO = fs.readFileSync(path.join(__dirname, "..", "..", "ui", "assets", "vantrel-engine-logo.png"));

test("the engine mark is a PNG within the bridge's size bound", () => {
  assert.ok(ENGINE_LOGO.length >= 1 && ENGINE_LOGO.length <= 163840, `${ENGINE_LOGO.length} bytes`);
  assert.deepEqual(ENGINE_LOGO.subarray(0, 8), PNG_SIGNATURE);
});

test("the engine mark is a well-formed 512 by 512 image", () => {
  const image = readPng(ENGINE_LOGO);
  assert.equal(image.chunkTypes[0], "IHDR");
  assert.equal(image.chunkTypes[image.chunkTypes.length - 1], "IEND");
  assert.ok(image.crcsMatch, "chunk checksums");
  assert.deepEqual([image.width, image.height], [512, 512]);
  // The image data inflates to one filter byte and one row of samples per line.
  assert.equal(image.interlace, 0);
  assert.ok(image.dataComplete);
});
