"use strict";
// The shell and the frame bridge talk through the same message types, written
// out in each file: the bridge is one self-contained text, injected and hashed
// as it stands, so it cannot import the shell's table. The two must stay equal.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ROOT = path.resolve(__dirname, "..", "..");
const TABLE = /const MESSAGE_TYPES = Object\.freeze\((\{[^{}]*\})\);/g;

// The MESSAGE_TYPES table the file declares, read as the object literal it is.
function messageTypes(file) {
  const source = fs.readFileSync(path.join(ROOT, file), "utf8");
  const tables = [...source.matchAll(TABLE)];
  assert.equal(tables.length, 1, `${file} declares MESSAGE_TYPES once, as a frozen object literal`);
  return vm.runInNewContext(`(${tables[0][1]})`);
}

test("the shell and the frame bridge name the same message types", () => {
  const shell = messageTypes(path.join("ui", "app.js"));
  const bridge = messageTypes(path.join("ui", "frame-bridge.js"));
  assert.ok(Object.keys(shell).length > 0);
  // Spread into plain objects: the literals come from another context.
  assert.deepEqual({ ...bridge }, { ...shell });
});
