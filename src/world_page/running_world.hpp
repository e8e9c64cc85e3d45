#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "html/tokenizer.hpp"
#include "world_page/page_tokens.hpp"

// The earlier running-world layout (root version "1", a retired dock with three
// A/B/C option buttons). Such a page may still be the stored current page left
// by an earlier release; it is read here only to hand its ledger and charter to
// the next turn, and is never accepted from the model.
namespace vantrel {

// The ledger and charter texts of a running-world page, untrimmed, in document order.
struct RunningWorldTexts {
    std::string ledger_text;
    std::string charter_text;
};

// The token view of the running-world layout: counts and flags of what the
// token stream shows. Counts saturate instead of wrapping.
class RunningWorldSink final : public html::TokenSink {
public:
    ViolationCell violation;

    std::uint64_t html_start_tags = 0;
    std::uint64_t valid_roots = 0;
    std::uint64_t open_prompts = 0;

    std::uint64_t option_groups = 0;
    bool in_option_group = false;
    std::uint64_t group_depth = 0;  // open elements inside the option group

    std::uint64_t buttons = 0;  // every button start tag, option button or not
    bool in_button = false;
    std::optional<std::string> button_letter;

    std::uint64_t key_spans = 0;
    std::uint64_t text_spans = 0;
    bool in_key_span = false;
    bool in_text_span = false;
    std::string key_text;
    std::string label_text;

    std::uint64_t scenes = 0;
    std::uint64_t ledgers = 0;
    std::uint64_t charters = 0;
    bool in_ledger = false;
    bool in_charter = false;
    std::string ledger_text;
    std::string charter_text;

    std::uint64_t asset_requests = 0;
    std::uint64_t head_end_tags = 0;

    html::SinkAnswer process_token(html::Tokenizer& tokenizer, const html::Token& token) override;
};

// Applies the running-world rules to one token. Violations are recorded in the
// sink; the answer switches the tokenizer to raw text after a style start tag
// and to RCDATA after a title start tag, else it continues.
html::SinkAnswer process_options_token(RunningWorldSink& sink, const html::Token& token);

// The document-tree view alone.
Result<RunningWorldTexts> parse_running_world_dom(std::string_view page);

// Accepts a running-world page only when the document view and the token view
// both accept it and read the same ledger and charter texts.
Result<RunningWorldTexts> parse_running_world(std::string_view page);

}  // namespace vantrel
