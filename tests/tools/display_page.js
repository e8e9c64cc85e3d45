"use strict";
// The display-page tool (display_page.cpp) for the node tests: the native
// verdict on a stored page. ctest passes the tool's path in
// VANTREL_DISPLAY_PAGE; by hand it is taken from build/tests/tools/.

const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const DISPLAY_PAGE_TOOL = [
  process.env.VANTREL_DISPLAY_PAGE,
  path.join(__dirname, "..", "..", "build", "tests", "tools", "display-page"),
].find((candidate) => candidate && fs.existsSync(candidate));

// For a page the native side shows, { accepted: true, display } with its
// display page, or with `tree` { accepted: true, tree } with the tree its
// checks read in the html5lib dump format; else { accepted: false, sentence }.
function nativeDisplay(page, { tree = false } = {}) {
  if (!DISPLAY_PAGE_TOOL) throw new Error("the display-page tool is not built");
  const result = spawnSync(DISPLAY_PAGE_TOOL, tree ? ["--tree"] : [], {
    input: page,
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.status === 0)
    return tree ? { accepted: true, tree: result.stdout.replace(/\n$/, "") } : { accepted: true, display: result.stdout };
  if (result.status === 1) return { accepted: false, sentence: result.stdout.trim() };
  throw new Error(`display-page failed (${result.status}): ${result.stderr}`);
}

module.exports = { DISPLAY_PAGE_TOOL, nativeDisplay };
