#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Classes of hostile pages for the page check: markup that makes a parser
// that walks as the standard words its rules take time quadratic in the page
// (deep stacks with end tags, scope checks or tables on top), markup whose
// standard tree grows faster than the page (formatting elements reopened by
// every block), and deep nesting of each kind of element the tree builder
// treats in its own way. Each class grows to any size; the benchmark fills
// the largest page with it, the tests use smaller pages.
namespace vantrel::hostile_pages {

// A class's markup: open, then count repetitions of each of the three parts in
// turn, then close. A '#' in a part stands for the repetition's number.
struct PageClass {
    std::string_view name;
    std::string_view open;
    std::string_view first;
    std::string_view second;
    std::string_view third;
    std::string_view close;
};

std::span<const PageClass> classes();
const PageClass& find_class(std::string_view name);

// The class's markup with count repetitions.
std::string markup(const PageClass& page_class, std::size_t count);

// The page with the markup placed right after the start tag of its scene.
std::string in_scene(std::string_view page, std::string_view markup);

// The page with as many repetitions of the class as fit in size bytes.
std::string filled_page(std::string_view page, const PageClass& page_class, std::size_t size);

}  // namespace vantrel::hostile_pages
