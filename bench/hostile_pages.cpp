#include "hostile_pages.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace vantrel::hostile_pages {

namespace {

constexpr std::array CLASSES = {
    // Stray end tags over deep stacks: each one looks down the whole stack.
    PageClass{"span_stray_end_tags", "", "<span>", "</x>", "</span>", ""},
    PageClass{"svg_g_stray_end_tags", "<svg>", "<g>", "</x>", "</g>", "</svg>"},
    PageClass{"math_stray_end_tags", "<math>", "<mrow>", "</x>", "</mrow>", "</math>"},
    PageClass{"formatting_end_tags_on_deep_stack", "", "<div>", "</b></i>", "</div>", ""},
    // Distinct formatting elements (past the three-copy limit) reopened by every block.
    PageClass{"reopened_formatting_elements", "<div>", "<b id=#>", "</div><div>x", "", "</div>"},
    // The adoption agency over a deep run of blocks.
    PageClass{"adoption_on_deep_blocks", "<b>", "<div>", "</b>", "</div>", ""},
    // Tables, cells and list items over deep stacks: scope checks, clearing the
    // stack back to a table, resetting the insertion mode, closing list items.
    PageClass{"tables_on_deep_stack", "", "<div>", "<table></table>", "</div>", ""},
    PageClass{"cells_on_deep_stack", "", "<div>", "<table><td>x</table>", "</div>", ""},
    PageClass{"list_items_on_deep_stack", "<li><section>", "<div>", "<li>x</li>", "</div>",
              "</section></li>"},
    PageClass{"ruby_bases_on_deep_stack", "<ruby>", "<span>", "<rb>x", "</span>", "</ruby>"},
    PageClass{"foster_parented_text", "<table>", "x<i>", "", "", "</table>"},
    PageClass{"columns_and_cells", "<table>", "<col><td>", "", "", "</table>"},
    // Deep nesting of each kind of element the tree builder treats in its own way.
    PageClass{"nested_div", "", "<div>", "", "</div>", ""},
    PageClass{"nested_span", "", "<span>", "", "</span>", ""},
    PageClass{"nested_b", "", "<b>", "", "</b>", ""},
    PageClass{"nested_distinct_b", "", "<b id=#>", "", "</b>", ""},
    PageClass{"nested_a", "", "<a>", "", "</a>", ""},
    PageClass{"nested_nobr", "", "<nobr>", "", "</nobr>", ""},
    PageClass{"nested_font", "", "<font>", "", "</font>", ""},
    PageClass{"nested_p", "", "<p>", "", "</p>", ""},
    PageClass{"nested_li", "", "<ul><li>", "", "</li></ul>", ""},
    PageClass{"nested_dd", "", "<dl><dd>", "", "</dd></dl>", ""},
    PageClass{"nested_table", "", "<table><tr><td>", "", "</td></tr></table>", ""},
    PageClass{"nested_select", "", "<select><option>", "", "</option></select>", ""},
    PageClass{"nested_button", "", "<button>", "", "</button>", ""},
    PageClass{"nested_marquee", "", "<marquee>", "", "</marquee>", ""},
    PageClass{"nested_template", "", "<template>", "", "</template>", ""},
    PageClass{"nested_svg", "", "<svg>", "", "</svg>", ""},
    PageClass{"nested_math", "", "<math>", "", "</math>", ""},
    PageClass{"nested_foreign_object", "<svg>", "<foreignObject><svg>", "", "</svg></foreignObject>",
              "</svg>"},
};

std::size_t digits(std::size_t value) {
    std::size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

std::size_t markup_size(const PageClass& page_class, std::size_t count) {
    std::size_t size = page_class.open.size() + page_class.close.size();
    for (std::string_view part : {page_class.first, page_class.second, page_class.third}) {
        const std::size_t numbers = static_cast<std::size_t>(std::count(part.begin(), part.end(), '#'));
        size += count * (part.size() - numbers);
        if (numbers > 0)
            for (std::size_t k = 0; k < count; ++k) size += numbers * digits(k);
    }
    return size;
}

void append_repeated(std::string& out, std::string_view part, std::size_t count) {
    if (part.empty()) return;
    const bool numbered = part.find('#') != std::string_view::npos;
    for (std::size_t k = 0; k < count; ++k) {
        if (!numbered) {
            out += part;
            continue;
        }
        for (const char c : part) {
            if (c == '#')
                out += std::to_string(k);
            else
                out += c;
        }
    }
}

}  // namespace

std::span<const PageClass> classes() { return CLASSES; }

const PageClass& find_class(std::string_view name) {
    for (const PageClass& page_class : CLASSES)
        if (page_class.name == name) return page_class;
    throw std::invalid_argument("no hostile page class " + std::string(name));
}

std::string markup(const PageClass& page_class, std::size_t count) {
    std::string out;
    out.reserve(markup_size(page_class, count));
    out += page_class.open;
    append_repeated(out, page_class.first, count);
    append_repeated(out, page_class.second, count);
    append_repeated(out, page_class.third, count);
    out += page_class.close;
    return out;
}

std::string in_scene(std::string_view page, std::string_view markup) {
    constexpr std::string_view SCENE = "<div class=\"scene\">";
    const std::size_t at = page.find(SCENE);
    if (at == std::string_view::npos) throw std::invalid_argument("the page has no scene");
    const std::size_t after = at + SCENE.size();
    std::string out;
    out.reserve(page.size() + markup.size());
    out.append(page.substr(0, after)).append(markup).append(page.substr(after));
    return out;
}

// The largest count that fits, found by halving; the rest is filled with
// spaces in the scene, so the page has exactly the size asked for.
std::string filled_page(std::string_view page, const PageClass& page_class, std::size_t size) {
    if (page.size() + markup_size(page_class, 0) > size)
        throw std::invalid_argument("the page is too large already");
    const std::size_t room = size - page.size();
    std::size_t low = 0;
    std::size_t high = room;
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (markup_size(page_class, middle) <= room)
            low = middle;
        else
            high = middle - 1;
    }
    std::string content = markup(page_class, low);
    content.append(room - content.size(), ' ');
    return in_scene(page, content);
}

}  // namespace vantrel::hostile_pages
