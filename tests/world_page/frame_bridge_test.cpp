#include "world_page/frame_bridge.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "html/document.hpp"
#include "html/selector.hpp"
#include "platform/crypto.hpp"
#include "world_page/display_page.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

// The bridge lives in three places: ui/frame-bridge.js (also served to the
// shell), the compiled constant, and the digest in the window's policy. Any
// edit of the script must reach all three, or no world frame runs it.
TEST(FrameBridgeScript, FileConstantAndPolicyHashAgree) {
    const std::string file = fixtures::read_source_file("ui/frame-bridge.js");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(FRAME_BRIDGE_SCRIPT, file);
    EXPECT_EQ(FRAME_BRIDGE_SCRIPT_HASH, "sha256-" + sha256_base64(file));
}

// The webview hashes the script element's text as parsed, so the display page
// must give back the bridge byte for byte: no "</script", no carriage return
// (the parser turns CR LF into LF), nothing the script data states would change.
TEST(FrameBridgeScript, DisplayPageParsesBackToTheExactBridgeText) {
    const auto display = assemble_display_page(TITLE_PAGE_HTML, FRAME_BRIDGE_SCRIPT);
    ASSERT_TRUE(display.ok()) << display.error().text();
    const auto document = html::Document::parse(*display);
    const auto selector = html::SelectorList::compile("script[data-vantrel-transport]");
    ASSERT_TRUE(selector.ok());
    const auto scripts = selector->select_all(document);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(document.descendant_text(scripts.front()), FRAME_BRIDGE_SCRIPT);
}

}  // namespace
}  // namespace vantrel
