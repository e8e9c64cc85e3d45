"use strict";
// Reads the PNG images the shell ships: their chunks with checked CRCs, the
// header, and the inflated image data.

const zlib = require("node:zlib");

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

// The image's header and whether its data is whole: the checks a decoder makes
// before it draws anything.
function readPng(png) {
  const list = chunks(png);
  const header = list[0].data;
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const bitDepth = header[8];
  const colourType = header[9];
  const interlace = header[12];
  const data = zlib.inflateSync(Buffer.concat(list.filter((chunk) => chunk.type === "IDAT").map((chunk) => chunk.data)));
  const rowBytes = Math.ceil((width * CHANNELS_BY_COLOUR_TYPE[colourType] * bitDepth) / 8);
  return {
    signatureMatches: png.subarray(0, 8).equals(PNG_SIGNATURE),
    chunkTypes: list.map((chunk) => chunk.type),
    crcsMatch: list.every((chunk) => chunk.crcMatches),
    width,
    height,
    colourType,
    interlace,
    dataComplete: data.length === height * (1 + rowBytes),
  };
}

module.exports = { PNG_SIGNATURE, readPng };
