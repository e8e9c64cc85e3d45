#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "html/tokenizer.hpp"
#include "world_page/ledger.hpp"

// The world charter: its line grammar, checked against the ledger of the same
// page, and its preservation from one page to the next.
namespace vantrel {

// The rendered charter text against the ledger of the same page.
Result<void> validate_world_charter(std::string_view charter_text, const WorldLedger& ledger);

// The markup between the charter section's opening and closing tags, byte for
// byte, cut out of the whole page text. The tags are found as the HTML tokenizer
// reads the page, so nothing inside a comment, an attribute value or a style
// sheet counts as a charter section.
Result<std::string> extract_raw_charter(std::string_view page);

// The token view behind extract_raw_charter: a section start tag with a
// data-vantrel-charter attribute, then the next section end tag. Style is read
// as raw text, title and textarea as RCDATA. Searches go on after each section
// found, as a pattern's non-overlapping matches would.
class RawCharterSink final : public html::TokenSink {
public:
    // Stream offsets: the content runs from just past the start tag's ">" to the end tag's "<".
    struct Section {
        std::size_t content_begin;
        std::size_t content_end;
        bool byte_offsets;  // the stream was the page itself, so these are offsets of its bytes
    };
    std::optional<Section> first;
    bool second = false;

    html::SinkAnswer process_token(html::Tokenizer& tokenizer, const html::Token& token) override;

private:
    std::optional<std::size_t> open_;  // the content start of a charter section not yet closed
};

// extract_raw_charter's answer from a sink that has read the whole page.
Result<std::string> cut_raw_charter(std::string_view page, const RawCharterSink& sink);

// The candidate raw charter must be the current one, verbatim, followed by
// nothing or by complete AMENDED lines.
Result<void> check_charter_preserved(std::string_view current_raw, std::string_view candidate_raw);

}  // namespace vantrel
