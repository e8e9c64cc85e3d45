// gateway-double: the loopback gateway double as a program of its own, for
// tests that drive the real application.
//
//     gateway-double [--script FILE]
//
// Prints its origin ("http://127.0.0.1:PORT") as the first line of standard
// output, then serves until standard input is closed. FILE holds answers in
// the control paths' JSON form; tests add more while it runs:
//   POST /_double/answers   a JSON array of answers, queued in order
//   GET  /_double/requests  every request recorded so far
//   POST /_double/reset     forgets queued answers and recorded requests
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "gateway_double.hpp"

using vantrel::testing::GatewayDouble;
using vantrel::testing::PathAnswer;

int main(int argc, char** argv) {
    std::string script;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else {
            std::cerr << "usage: gateway-double [--script FILE]\n";
            return 2;
        }
    }
    auto double_server = GatewayDouble::start();
    double_server->enable_control_paths();
    if (!script.empty()) {
        std::ifstream file(script, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        auto parsed = vantrel::testing::parse_scripted_answers(document);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            std::cerr << "gateway-double: " << script << ": " << *error << "\n";
            return 2;
        }
        for (PathAnswer& entry : std::get<std::vector<PathAnswer>>(parsed)) {
            if (entry.path)
                double_server->enqueue(*entry.path, std::move(entry.answer));
            else
                double_server->enqueue(std::move(entry.answer));
        }
    }
    std::cout << double_server->origin() << std::endl;
    // Serve until the driving test closes our standard input.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    return 0;
}
