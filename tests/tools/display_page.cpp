// display-page: the page the webview is given for a stored world page.
//
//   display-page < PAGE
//
// Reads the stored page from standard input and writes the display page (the
// page with the frame bridge injected after its doctype) to standard output,
// exiting 0; when the native checks refuse the page it prints the refusal
// sentence on one line instead and exits 1. The frontend tests feed it pages to
// check that the shell's own securing accepts every page the native side shows.
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"

int main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: display-page < PAGE\n";
        return 2;
    }
    const std::string page{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto display = vantrel::assemble_display_page(page, vantrel::FRAME_BRIDGE_SCRIPT);
    if (!display.ok()) {
        std::cout << vantrel::render_app_error(std::move(display).error()) << '\n';
        return 1;
    }
    std::cout << *display;
    return 0;
}
