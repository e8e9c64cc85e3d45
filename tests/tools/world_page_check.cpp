// world-page-check: judges world pages offline the way a turn does.
//
//   world-page-check PAGE                 the page check of a model page
//   world-page-check CURRENT CANDIDATE    the page check of the candidate, then
//                                         the transition from CURRENT to it
//
// CURRENT may be the word TITLE for the built-in title page. Prints "accepted"
// or the refusal sentence on one line; exits 0 when accepted, 1 when refused,
// 2 when a file cannot be read or the arguments are wrong.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world_page/acceptance.hpp"
#include "world_page/title_page.hpp"

namespace {

// Far above the 4 MiB page limit (the check refuses such pages by itself), but
// keeps a stray huge file from being read whole.
constexpr std::size_t READ_LIMIT = 64u * 1024u * 1024u;

// The page text, or the reason it could not be read.
vantrel::Result<std::string> read_page(const std::string& path) {
    if (path == "TITLE") return std::string(vantrel::TITLE_PAGE_HTML);
    std::ifstream in(path, std::ios::binary);
    if (!in) return vantrel::new_message_error("world-page-check could not open " + path);
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > READ_LIMIT)
            return vantrel::new_message_error("world-page-check refused " + path +
                                              ": it is larger than 64 MiB");
    }
    if (in.bad()) return vantrel::new_message_error("world-page-check could not read " + path);
    return text;
}

int report(const vantrel::AppError& error) {
    std::cout << vantrel::render_app_error(error) << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: world-page-check PAGE\n"
                     "       world-page-check CURRENT|TITLE CANDIDATE\n";
        return 2;
    }
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        auto read = read_page(argv[i]);
        if (!read.ok()) {
            std::cerr << vantrel::render_app_error(std::move(read).error()) << '\n';
            return 2;
        }
        pages.push_back(std::move(read).value());
    }
    const std::string& candidate = pages.back();
    const std::string* current = pages.size() == 2 ? &pages.front() : nullptr;

    // With a current page, the transition is judged on the page the check
    // returned (without a carried layer), as a turn does.
    const auto accepted = current ? vantrel::validate_turn_page(*current, candidate)
                                  : vantrel::validate_generated_page(candidate);
    if (!accepted.ok()) return report(accepted.error());
    std::cout << "accepted\n";
    return 0;
}
