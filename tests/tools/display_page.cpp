// display-page: the page the webview is given for a stored world page.
//
//   display-page [--tree] < PAGE
//
// Reads the stored page from standard input and writes the display page (the
// page with the frame bridge injected after its doctype) to standard output,
// exiting 0; when the native checks refuse the page it prints the refusal
// sentence on one line instead and exits 1. The frontend tests feed it pages to
// check that the shell's own securing accepts every page the native side shows.
//
// With --tree it writes, for a page the native side shows, the tree the checks
// read of the stored page in the html5lib tests' dump format instead, for the
// end-to-end tests to compare with the webview's own reading of the page.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "html/document.hpp"
#include "support/html_tree_dump.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"

int main(int argc, char** argv) {
    const bool tree = argc == 2 && std::string_view(argv[1]) == "--tree";
    if (argc != 1 && !tree) {
        std::cerr << "usage: display-page [--tree] < PAGE\n";
        return 2;
    }
    const std::string page{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto display = vantrel::assemble_display_page(page, vantrel::FRAME_BRIDGE_SCRIPT);
    if (!display.ok()) {
        std::cout << vantrel::render_app_error(std::move(display).error()) << '\n';
        return 1;
    }
    if (tree)
        std::cout << vantrel::html::dump_tree(vantrel::html::Document::parse(page)) << '\n';
    else
        std::cout << *display;
    return 0;
}
