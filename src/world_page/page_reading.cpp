#include "world_page/page_reading.hpp"

#include <utility>

#include "html/tokenizer.hpp"
#include "world_page/page_tokens.hpp"

namespace vantrel {
namespace {

// Feeds each token to the views of one reading and answers as each of them
// would: style is raw text, title and textarea are RCDATA.
class PageTokenReader final : public html::TokenSink {
public:
    PageTokenReader(PageTokenViews& views, bool model_html_rules)
        : views_(views), model_html_rules_(model_html_rules) {}

    html::SinkAnswer process_token(html::Tokenizer& tokenizer, const html::Token& token) override {
        if (model_html_rules_) {
            // Straight from the tokenizer: its names are lower-cased.
            process_model_html_token(views_.model_html, token, TokenNames::LowerCased);
            if (views_.model_html.violation) return html::SinkAnswer::Stop;
        }
        // The world root view's verdict is its first violation once it has one,
        // whatever follows; so it reads no further. That also keeps it from the
        // content of a textarea, the one element it alone would read as markup:
        // a textarea start tag is a violation of its own.
        if (!views_.world_root.violation) process_world_token(views_.world_root, token);
        return views_.raw_charter.process_token(tokenizer, token);
    }

private:
    PageTokenViews& views_;
    bool model_html_rules_;
};

}  // namespace

PageReading read_page(std::string_view page, bool model_html_rules) {
    PageTokenViews views;
    PageTokenReader reader(views, model_html_rules);
    html::RideEnd ride = html::RideEnd::Whole;
    html::Document document = html::Document::parse(page, reader, ride);
    if (ride == html::RideEnd::Left) {
        views = PageTokenViews{};
        PageTokenReader plain_reader(views, model_html_rules);
        html::Tokenizer tokenizer(page);
        tokenizer.run(plain_reader);
    }
    return PageReading{std::move(document), std::move(views), {}};
}

Result<WorldRootTexts> parse_world_root(const PageReading& reading,
                                        std::span<const std::vector<html::NodeId>> regions) {
    TRY_VOID(require_complete_document(reading.document));
    if (!regions.empty()) return parse_world_root(reading.document, reading.tokens.world_root, regions);
    TRY(const auto queries, fixed_engine_selectors(WORLD_ROOT_QUERIES));
    return parse_world_root(reading.document, reading.tokens.world_root,
                            queries->select_each(reading.document));
}

}  // namespace vantrel
