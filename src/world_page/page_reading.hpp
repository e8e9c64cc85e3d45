#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "html/document.hpp"
#include "world_page/charter.hpp"
#include "world_page/model_html.hpp"
#include "world_page/world_root.hpp"

// One reading of a page by the page rules: its document tree and the token
// views the rules judge beside it, all from one tokenization wherever the tree
// builder reads the page as the token views do.
namespace vantrel {

// What the token views of a page saw, each as a tokenizer run of its own would
// show it.
struct PageTokenViews {
    ModelHtmlSink model_html;  // read only when asked for
    WorldPageSink world_root;
    RawCharterSink raw_charter;
};

struct PageReading {
    html::Document document;
    PageTokenViews tokens;
    // The matches of the element queries the page check was asked to run with
    // its own (see check_page_structure_and_parse), in their order.
    std::vector<std::vector<html::NodeId>> queries;
};

// Reads the page once: the token views ride along on the tokens its document
// tree is built from, and are read again by a plain tokenizer run only when the
// tree builder tokenizes the page otherwise than they do (the content of an
// element it reads as raw text or script where they read markup, or markup
// after the tree outgrew its budget).
//
// With model_html_rules, the model HTML view is read too, and its first
// violation settles the page: the reading stops there, leaving the tree and
// the other views unfinished, so a caller judges that view first.
PageReading read_page(std::string_view page, bool model_html_rules);

// parse_world_root of a page from its reading; a reading that stopped at a
// model HTML violation must not come here. regions: the matches of
// WORLD_ROOT_QUERIES when already run, else they are run here.
Result<WorldRootTexts> parse_world_root(const PageReading& reading,
                                        std::span<const std::vector<html::NodeId>> regions = {});

}  // namespace vantrel
