"use strict";
// The maker's stamp in the program controls of world pages: a 2500 by 750 PNG
// with transparency, shown at 185 to 220 pixels wide.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { readPng } = require("./png");

const STAMP = fs.readFileSync(path.join(__dirname, "..", "..", "ui", "assets", "vantrel-labs-stamp.png"));

test("the stamp is a well-formed 2500 by 750 image with an alpha channel", () => {
  const image = readPng(STAMP);
  assert.ok(image.signatureMatches);
  assert.equal(image.chunkTypes[0], "IHDR");
  assert.equal(image.chunkTypes[image.chunkTypes.length - 1], "IEND");
  assert.ok(image.crcsMatch, "chunk checksums");
  assert.deepEqual([image.width, image.height], [2500, 750]);
  assert.equal(image.colourType, 6);
  assert.equal(image.interlace, 0);
  assert.ok(image.dataComplete);
});
