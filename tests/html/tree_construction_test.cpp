// Runs the html5lib tree-construction suite against Document::parse and
// Document::parse_fragment, comparing the tree in the suite's dump format.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html/document.hpp"
#include "support/html_tree_dump.hpp"
#include "support/skip_list.hpp"
#include "support/test_files.hpp"

namespace vantrel::html {
namespace {

namespace fs = std::filesystem;

const fs::path SUITE_DIR = fs::path(VANTREL_CONFORMANCE_DIR) / "html5lib/tree-construction";
const fs::path SKIP_FILE = fs::path(VANTREL_SOURCE_DIR) / "tests/html/tree_construction_skips.txt";

struct TreeCase {
    int index = 0;  // 1-based position in its file
    std::string data;
    std::string fragment_context;  // empty for a whole document
    bool script_off = false;
    std::string expected;
};

// Splits a .dat file into its cases: each starts with a "#data" line at the
// start of the file or after an empty line.
std::vector<TreeCase> parse_dat(const std::string& text) {
    std::vector<TreeCase> cases;
    std::vector<std::size_t> starts;
    if (text.rfind("#data\n", 0) == 0) starts.push_back(0);
    for (std::size_t at = text.find("\n\n#data\n"); at != std::string::npos;
         at = text.find("\n\n#data\n", at + 1))
        starts.push_back(at + 2);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
        std::string block = text.substr(starts[k], end - starts[k]);
        TreeCase tree_case;
        tree_case.index = static_cast<int>(k + 1);
        // The data ends with the newline before "#errors" (none when the data is empty).
        const std::size_t errors = block.find("#errors\n", 6) - 1;
        tree_case.data = errors > 6 ? block.substr(6, errors - 6) : "";
        const std::size_t document = block.find("\n#document\n", errors);
        const std::string between = block.substr(errors, document - errors);
        const std::size_t fragment = between.find("\n#document-fragment\n");
        if (fragment != std::string::npos) {
            const std::size_t start = fragment + 20;
            tree_case.fragment_context = between.substr(start, between.find('\n', start) - start);
        }
        tree_case.script_off = between.find("\n#script-off") != std::string::npos;
        tree_case.expected = block.substr(document + 11);
        while (!tree_case.expected.empty() && tree_case.expected.back() == '\n')
            tree_case.expected.pop_back();
        cases.push_back(std::move(tree_case));
    }
    return cases;
}

Document build(const TreeCase& tree_case) {
    if (tree_case.fragment_context.empty()) return Document::parse(tree_case.data);
    std::string_view context = tree_case.fragment_context;
    Namespace ns = Namespace::Html;
    if (context.starts_with("svg ")) {
        ns = Namespace::Svg;
        context.remove_prefix(4);
    } else if (context.starts_with("math ")) {
        ns = Namespace::MathMl;
        context.remove_prefix(5);
    }
    return Document::parse_fragment(tree_case.data, context, ns);
}

std::map<std::string, std::string> read_skips() {
    return vantrel::testing::read_skip_list(vantrel::testing::read_test_file(SKIP_FILE));
}

std::vector<std::string> suite_files() { return vantrel::testing::file_names_ending_in(SUITE_DIR, ".dat"); }

class TreeConstruction : public ::testing::TestWithParam<std::string> {};

TEST_P(TreeConstruction, MatchesExpectedTrees) {
    const std::string file = GetParam();
    const auto skips = read_skips();
    const auto cases = parse_dat(vantrel::testing::read_test_file(SUITE_DIR / file));
    ASSERT_FALSE(cases.empty()) << "no cases read from " << file;
    for (const TreeCase& tree_case : cases) {
        const std::string id = file + ":" + std::to_string(tree_case.index);
        const Document document = build(tree_case);
        const std::string actual = dump_tree(document, !tree_case.fragment_context.empty());
        const bool passes = actual == tree_case.expected;
        const bool skipped = skips.contains(id);
        if (skipped) {
            EXPECT_FALSE(passes) << id << " is in the skip list but now passes; remove it from "
                                 << SKIP_FILE.filename();
            continue;
        }
        EXPECT_TRUE(passes)
            << id << (tree_case.script_off ? " (a #script-off case: we parse with scripting enabled)" : "")
            << "\n#data\n"
            << tree_case.data << (tree_case.fragment_context.empty() ? "" : "\n#document-fragment\n")
            << tree_case.fragment_context << "\n#expected\n"
            << tree_case.expected << "\n#actual\n"
            << actual;
    }
}

std::string file_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Html5lib, TreeConstruction, ::testing::ValuesIn(suite_files()), file_test_name);

TEST(TreeConstructionSuite, DumpPrefixesOnlyNamespacedAttributes) {
    const std::string tree =
        dump_tree(Document::parse(R"(<svg xlink:href="a" xlink:foo="b" xmlns:xlink="c">)"), false);
    EXPECT_NE(tree.find(R"(|       xlink href="a")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"(|       xlink:foo="b")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"(|       xmlns xlink="c")"), std::string::npos) << tree;
}

// Noah's Ark compares formatting elements by name and attributes only once
// three of a name are open after the last marker; the elements pushed before
// that, also those behind a marker since cleared, must count the same.
TEST(TreeConstructionSuite, NoahsArkCountsElementsPushedBeforeItApplied) {
    struct Case {
        std::string_view name;
        std::string_view markup;
        std::string_view tree;
    };
    const Case cases[] = {
        {"mixed attributes", "<p><b class=x><b class=y><b class=x><b class=x><b class=x><p>Z",
         R"(| <html>
|   <head>
|   <body>
|     <p>
|       <b>
|         class="x"
|         <b>
|           class="y"
|           <b>
|             class="x"
|             <b>
|               class="x"
|               <b>
|                 class="x"
|     <p>
|       <b>
|         class="y"
|         <b>
|           class="x"
|           <b>
|             class="x"
|             <b>
|               class="x"
|               "Z")"},
        {"elements before a cleared marker",
         "<p><b class=x><b class=x><object><b><b><b><b></object><b class=x><b class=x><p>Z",
         R"(| <html>
|   <head>
|   <body>
|     <p>
|       <b>
|         class="x"
|         <b>
|           class="x"
|           <object>
|             <b>
|               <b>
|                 <b>
|                   <b>
|           <b>
|             class="x"
|             <b>
|               class="x"
|     <p>
|       <b>
|         class="x"
|         <b>
|           class="x"
|           <b>
|             class="x"
|             "Z")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump_tree(Document::parse(c.markup), false), c.tree);
    }
}

// Cases the suite lacks, each with the standard's tree; a row's name gives the rule it checks.
TEST(TreeConstructionSuite, RulesTheSuiteLeavesOut) {
    struct Row {
        std::string_view rule;
        std::string_view markup;
        std::string_view tree;
    };
    const Row rows[] = {
        {"clone an option into selectedcontent: a template's clone has its own contents, holding clones of "
         "the original's",
         "<select><button><selectedcontent></button><option><template><rt>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           <template>
|             content
|               <rt>
|       <option>
|         <template>
|           content
|             <rt>)"},
        {"clone an option into selectedcontent: an empty template's clone has empty contents of its own",
         "<select><button><selectedcontent></button><option><template></template><b>y</b>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           <template>
|             content
|           <b>
|             "y"
|       <option>
|         <template>
|           content
|         <b>
|           "y")"},
        {"selectedness setting: with none marked selected, the first option that is not disabled is selected",
         "<select><button><selectedcontent></button><option disabled>X<option>Y",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "Y"
|       <option>
|         disabled=""
|         "X"
|       <option>
|         "Y")"},
        {"selectedness setting: an option in a disabled optgroup is disabled",
         "<select><button><selectedcontent></button><optgroup disabled><option>X</optgroup><option>Y",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "Y"
|       <optgroup>
|         disabled=""
|         <option>
|           "X"
|       <option>
|         "Y")"},
        {"selectedness setting: a select whose display size is not 1 selects no option by default",
         "<select size=3><button><selectedcontent></button><option>A</select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       size="3"
|       <button>
|         <selectedcontent>
|       <option>
|         "A")"},
        {"selectedcontent: one inside an option is disabled, so the select copies nothing",
         "<select><option>A<button><selectedcontent></button></option><option selected>B</select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "A"
|         <button>
|           <selectedcontent>
|       <option>
|         selected=""
|         "B")"},
        {"selectedcontent: one below a second select is disabled, for both selects",
         "<select><button><selectedcontent></button><option>A</option><table><tr><td><select><button>"
         "<selectedcontent></button><option>B</select></td></tr></table></select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "A"
|       <option>
|         "A"
|       <table>
|         <tbody>
|           <tr>
|             <td>
|               <select>
|                 <button>
|                   <selectedcontent>
|                 <option>
|                   "B")"},
        {"selectedcontent: in a template's contents nothing is connected, so one inside an option is not "
         "disabled",
         "<template><select><option>A<button><selectedcontent></button></option><option selected>B</select>",
         R"(| <html>
|   <head>
|     <template>
|       content
|         <select>
|           <option>
|             "A"
|             <button>
|               <selectedcontent>
|                 "B"
|           <option>
|             selected=""
|             "B"
|   <body>)"},
        {"option element nearest ancestor select: a datalist comes first, so its option is not the select's",
         "<select><button><selectedcontent></button><datalist><option>A</datalist></select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|       <datalist>
|         <option>
|           "A")"},
        {"option element nearest ancestor select: an option comes first, so an option inside one is not the "
         "select's and the outer one stays selected",
         "<select><button><selectedcontent></button><option>A<b><option selected>B</select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "A"
|           <b>
|             <option>
|               selected=""
|               "B"
|       <option>
|         "A"
|         <b>
|           <option>
|             selected=""
|             "B")"},
        {"selectedcontent: inserted after the selected option was closed, it copies that option, and a later "
         "option is not selected",
         "<select><option>A</option><button><selectedcontent></button><option>B</select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "A"
|       <button>
|         <selectedcontent>
|           "A"
|       <option>
|         "B")"},
        {"selectedcontent: a later one updates the first, which holds nothing while no option is selected",
         "<select><button><selectedcontent>d<button><selectedcontent>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|       <button>
|         <selectedcontent>)"},
        {"selectedcontent: a later one updates the first, whose fresh copy replaces what the page put after "
         "the last",
         "<select><option>A</option><button><selectedcontent>old</button><button><selectedcontent></select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "A"
|       <button>
|         <selectedcontent>
|           "A"
|       <button>
|         <selectedcontent>)"},
        {"selectedcontent: one inside the first finds no select above it, so it clears nothing",
         "<select><button><selectedcontent>d<selectedcontent>e</select>",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "d"
|           <selectedcontent>
|             "e")"},
        {"option disabled: a disabled optgroup disables the options below it, not only its children",
         "<select><button><selectedcontent></button><optgroup "
         "disabled><div><option>X</div></optgroup><option>Y",
         R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "Y"
|       <optgroup>
|         disabled=""
|         <div>
|           <option>
|             "X"
|       <option>
|         "Y")"},
        {"in body, start tag select: no marker, so a select closed by a table row reopens nothing it hid",
         "<table><b><select><tr>a",
         R"(| <html>
|   <head>
|   <body>
|     <b>
|       <select>
|     <b>
|       "a"
|     <table>
|       <tbody>
|         <tr>)"},
        {"in body, start tag p: a select bounds the scope, so the p outside it stays open",
         "<p><b><select><p>x",
         R"(| <html>
|   <head>
|   <body>
|     <p>
|       <b>
|         <select>
|           <p>
|             "x")"},
        {"after after frameset: characters other than space are ignored, and reopen nothing",
         "<a><frameset></frameset></html>b",
         R"(| <html>
|   <head>
|   <frameset>)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(dump_tree(Document::parse(row.markup), false), row.tree);
    }
}

TEST(TreeConstructionSuite, SkipListNamesExistingCases) {
    const auto skips = read_skips();
    std::set<std::string> known;
    for (const std::string& file : suite_files())
        for (const TreeCase& tree_case : parse_dat(vantrel::testing::read_test_file(SUITE_DIR / file)))
            known.insert(file + ":" + std::to_string(tree_case.index));
    for (const auto& [id, reason] : skips) {
        EXPECT_TRUE(known.contains(id)) << "skip entry " << id << " names no case";
        EXPECT_FALSE(reason.empty()) << "skip entry " << id << " gives no reason";
    }
}

}  // namespace
}  // namespace vantrel::html
