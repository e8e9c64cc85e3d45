"use strict";
// The engine mark the shell sends to the title page: the frame bridge shows it
// only when it is a PNG of at most 163,840 bytes that decodes at 512 by 512.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");

const ENGINE_LOGO = fs.readFileSync(path.join(__dirname, "..", "..", "ui", "assets", "vantrel-engine-logo.png"));

const PNG_SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CHANNELS_BY_COLOUR_TYPE = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunks(png) {
  const result = [];
  for (let offset = PNG_SIGNATURE.length; offset < png.length; ) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("latin1", offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    const crc = png.readUInt32BE(offset + 8 + length);
    result.push({ type, data, crcMatches: crc === crc32(png.subarray(offset + 4, offset + 8 + length)) });
    offset += 12 + length;
  }
  return result;
}

test("the engine mark is a PNG within the bridge's size bound", () => {
  assert.ok(ENGINE_LOGO.length >= 1 && ENGINE_LOGO.length <= 163840, `${ENGINE_LOGO.length} bytes`);
  assert.deepEqual(ENGINE_LOGO.subarray(0, 8), PNG_SIGNATURE);
});

test("the engine mark is a well-formed 512 by 512 image", () => {
  const list = chunks(ENGINE_LOGO);
  assert.equal(list[0].type, "IHDR");
  assert.equal(list[list.length - 1].type, "IEND");
  for (const chunk of list) assert.ok(chunk.crcMatches, `${chunk.type} checksum`);

  const header = list[0].data;
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const bitDepth = header[8];
  const colourType = header[9];
  const interlace = header[12];
  assert.deepEqual([width, height], [512, 512]);

  // The image data inflates to one filter byte and one row of samples per line.
  const data = zlib.inflateSync(Buffer.concat(list.filter((chunk) => chunk.type === "IDAT").map((chunk) => chunk.data)));
  assert.equal(interlace, 0);
  const rowBytes = Math.ceil((width * CHANNELS_BY_COLOUR_TYPE[colourType] * bitDepth) / 8);
  assert.equal(data.length, height * (1 + rowBytes));
});
