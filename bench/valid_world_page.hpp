#pragma once

#include <array>
#include <cstddef>
#include <string>

// Valid version 2 world pages of an exact size, for measuring the page checks
// on pages they accept.
namespace vantrel::bench_pages {

struct WorldPagePair {
    std::string current;    // TURN 41
    std::string successor;  // TURN 42: a legal successor of current, of the same size
};

// Both pages are exactly size bytes (at least a few kilobytes): a style sheet of
// about a tenth of the page, then a scene of nested, styled clusters filling the rest.
WorldPagePair make_valid_world_pages(std::size_t size);

// The same, made once per size for the life of the benchmark.
const WorldPagePair& valid_world_pages(std::size_t size);

// Three copies of page, whose last byte is a line break, each with other white
// space in its place: the same reading and size, other bytes. The checks remember the last pages they
// accepted, so a benchmark that takes these in turn has every page read afresh.
std::array<std::string, 3> unremembered_copies(const std::string& page);

}  // namespace vantrel::bench_pages
