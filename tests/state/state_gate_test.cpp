#include "state/state_gate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/file_faults.hpp"
#include "platform/files.hpp"
#include "support/file_fault_runs.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::hidden_entries;
using testing::initial_state_record;
using testing::make_test_fifo;
using testing::newer_build_state_record;
using testing::NoBlockingGuard;
using testing::read_only_stop_text;
using testing::read_test_file;
using testing::stamped_state_record;
using testing::state_record_text;
using testing::TempFolder;
using testing::write_test_file;

constexpr std::string_view UNAVAILABLE =
    "Vantrel Engine cannot write local state because its compatibility record is unavailable: ";

// The record as a JSON object written from (name, raw value) pairs, so that
// a member can be left out, given twice or given a value of the wrong kind.
using Members = std::vector<std::pair<std::string, std::string>>;

Members stamped_members() {
    return {{"state_format", R"("vantrel-engine-state")"}, {"state_schema", "1"},
            {"world_format", R"("vantrel-engine-world-html")"}, {"world_schema", "2"},
            {"settings_schema", "2"}, {"minimum_reader_build", "74"}};
}

std::string object_text(const Members& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        if (text.size() > 1) text += ", ";
        text += "\"" + name + "\": " + value;
    }
    return text + "}";
}

Members with_value(Members members, std::string_view name, std::string value) {
    for (auto& member : members)
        if (member.first == name) member.second = std::move(value);
    return members;
}

const StateMetadata STAMPED{"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, 74};

TEST(ReaderBuild, IsTheConfigurationsDecimalTextAboveZero) {
    const std::string unavailable = "Vantrel Engine's compiled reader build identity is unavailable";
    const auto config = [](std::string_view value) {
        return R"({"bundle": {"macOS": {"bundleVersion": )" + std::string(value) + "}}}";
    };
    struct Row {
        const char* name;
        std::string configuration;
        std::optional<std::uint64_t> build;
        std::string error;
    };
    const Row rows[] = {
        {"this build's text", config(R"("74")"), 74, ""},
        {"leading plus", config(R"("+74")"), 74, ""},
        {"leading zeros", config(R"("0074")"), 74, ""},
        {"largest 64-bit number", config(R"("18446744073709551615")"), UINT64_MAX, ""},
        {"past 64 bits", config(R"("18446744073709551616")"), std::nullopt, unavailable},
        {"zero", config(R"("0")"), std::nullopt, unavailable},
        {"empty text", config(R"("")"), std::nullopt, unavailable},
        {"a plus alone", config(R"("+")"), std::nullopt, unavailable},
        {"negative", config(R"("-74")"), std::nullopt, unavailable},
        {"space inside", config(R"(" 74")"), std::nullopt, unavailable},
        {"not digits", config(R"("74a")"), std::nullopt, unavailable},
        {"a JSON number, not text", config("74"), std::nullopt, unavailable},
        {"pointer absent", R"({"bundle": {"macOS": {}}})", std::nullopt, unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto build = read_reader_build(row.configuration);
        EXPECT_EQ(error_text(build), row.error);
        if (row.build) {
            ASSERT_TRUE(build.ok());
            EXPECT_EQ(*build, *row.build);
        }
    }
    const auto not_json = read_reader_build("{bundle");
    ASSERT_FALSE(not_json.ok());
    EXPECT_TRUE(not_json.error().is(AppError::Kind::InvalidData)) << error_text(not_json);

    const auto compiled = compiled_reader_build();
    ASSERT_TRUE(compiled.ok()) << error_text(compiled);
    EXPECT_EQ(*compiled, 74u);
}

TEST(ReadStateMetadata, DecodesStrictlyOrStopsWithTheReason) {
    const std::string invalid = read_only_stop_text("the compatibility record is invalid or unreadable");
    const std::string oversized = read_only_stop_text("the compatibility record is oversized");
    struct Row {
        std::string name;
        std::string text;
        std::optional<StateMetadata> record;  // else the error
        std::string error;
    };
    std::vector<Row> rows = {
        {"the file form", stamped_state_record(), STAMPED, ""},
        {"one line, members in another order",
         R"({"minimum_reader_build": 74, "settings_schema": 2, "world_schema": 2, "world_format": )"
         R"("vantrel-engine-world-html", "state_schema": 1, "state_format": "vantrel-engine-state"})",
         STAMPED, ""},
        {"an array of the six values in member order",
         R"(["vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, 74])", STAMPED, ""},
        {"the initial record", initial_state_record(),
         StateMetadata{"vantrel-engine-state", 0, "vantrel-engine-world-html", 0, 0, 0}, ""},
        {"numbers of 64 bits", object_text(with_value(stamped_members(), "minimum_reader_build", "18446744073709551615")),
         StateMetadata{"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, UINT64_MAX}, ""},
        {"unknown texts and newer numbers are read (the check judges them)",
         state_record_text(9, 9, 9, 9, "Vantrel-Engine-State", "other"),
         StateMetadata{"Vantrel-Engine-State", 9, "other", 9, 9, 9}, ""},
        {"65,536 bytes of valid JSON with trailing spaces",
         stamped_state_record() + std::string(65'536 - stamped_state_record().size(), ' '), STAMPED, ""},
        {"65,537 bytes", stamped_state_record() + std::string(65'537 - stamped_state_record().size(), ' '),
         std::nullopt, oversized},
        {"an extra member", object_text([] {
             auto members = stamped_members();
             members.emplace_back("comment", R"("x")");
             return members;
         }()), std::nullopt, invalid},
        {"a number past 64 bits",
         object_text(with_value(stamped_members(), "minimum_reader_build", "18446744073709551616")), std::nullopt,
         invalid},
        {"a negative number", object_text(with_value(stamped_members(), "world_schema", "-1")), std::nullopt, invalid},
        {"a fractional number", object_text(with_value(stamped_members(), "world_schema", "1.5")), std::nullopt,
         invalid},
        {"an integer written as a fraction", object_text(with_value(stamped_members(), "world_schema", "2.0")),
         std::nullopt, invalid},
        {"an integer written with an exponent", object_text(with_value(stamped_members(), "world_schema", "2e0")),
         std::nullopt, invalid},
        {"a number as text", object_text(with_value(stamped_members(), "state_schema", R"("1")")), std::nullopt,
         invalid},
        {"a format as a number", object_text(with_value(stamped_members(), "state_format", "1")), std::nullopt,
         invalid},
        {"null for a number", object_text(with_value(stamped_members(), "settings_schema", "null")), std::nullopt,
         invalid},
        {"an array of five values", R"(["vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2])",
         std::nullopt, invalid},
        {"an array of seven values", R"(["vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, 74, 0])",
         std::nullopt, invalid},
        {"an array in the wrong order", R"([1, "vantrel-engine-state", "vantrel-engine-world-html", 2, 2, 74])",
         std::nullopt, invalid},
        {"a byte-order mark", "\xEF\xBB\xBF" + stamped_state_record(), std::nullopt, invalid},
        {"text after the object", stamped_state_record() + "{}", std::nullopt, invalid},
        {"not JSON", "state_schema = 1", std::nullopt, invalid},
        {"an empty file", "", std::nullopt, invalid},
        {"a JSON text", R"("vantrel-engine-state")", std::nullopt, invalid},
    };
    for (const auto& [name, value] : stamped_members()) {
        Members missing;
        for (const auto& member : stamped_members())
            if (member.first != name) missing.push_back(member);
        rows.push_back({"missing " + name, object_text(missing), std::nullopt, invalid});
        Members doubled = stamped_members();
        doubled.emplace_back(name, value);
        rows.push_back({"doubled " + name, object_text(doubled), std::nullopt, invalid});
    }
    TempFolder temp;
    const fs::path path = temp / "state-metadata.json";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_test_file(path, row.text);
        const auto read = read_state_metadata(path);
        EXPECT_EQ(error_text(read), row.error);
        if (row.record) {
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(*read, *row.record);
        } else if (!read.ok()) {
            EXPECT_TRUE(read.error().is(AppError::Kind::LocalState));
        }
    }
}

TEST(ReadStateMetadata, OnlyARegularFileIsRead) {
    TempFolder temp;
    write_test_file(temp / "real.json", stamped_state_record());
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "real.json", temp / "link");
    make_test_fifo(temp / "fifo");
    const std::string not_regular = read_only_stop_text("the compatibility record is not a regular file");
    struct Row {
        const char* name;
        const char* entry;
        std::string error;
    };
    const Row rows[] = {
        {"a folder", "folder", not_regular},
        {"a link to a valid record", "link", not_regular},
        {"a FIFO", "fifo", not_regular},
        {"missing", "missing",
         "filesystem error: could not read the metadata of " + (temp / "missing").string() +
             ": No such file or directory"},
    };
    NoBlockingGuard guard;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(read_state_metadata(temp / row.entry)), row.error);
    }
}

TEST(CheckStateMetadata, FormatsThenReaderBuildThenSchemas) {
    struct Row {
        const char* name;
        StateMetadata record;
        std::uint64_t build;
        std::string reason;  // empty: accepted
    };
    const std::string unknown = "the local state uses an unknown storage format";
    const std::string newer = "the local state was written with a newer schema";
    const Row rows[] = {
        {"this build's record", STAMPED, 74, ""},
        {"the initial record", make_initial_state_metadata(), 74, ""},
        {"an older build's minimum", {"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, 12}, 74, ""},
        {"the largest build", {"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, UINT64_MAX}, UINT64_MAX,
         ""},
        {"state format in another case", {"Vantrel-Engine-State", 1, "vantrel-engine-world-html", 2, 2, 74}, 74,
         unknown},
        {"world format differs", {"vantrel-engine-state", 1, "vantrel-engine-world-htm", 2, 2, 74}, 74, unknown},
        {"a newer reader build", {"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 2, 75}, 74,
         "the local state requires reader build 75 but this executable is build 74"},
        {"state schema 2", {"vantrel-engine-state", 2, "vantrel-engine-world-html", 2, 2, 74}, 74, newer},
        {"world schema 3", {"vantrel-engine-state", 1, "vantrel-engine-world-html", 3, 2, 74}, 74, newer},
        {"settings schema 3", {"vantrel-engine-state", 1, "vantrel-engine-world-html", 2, 3, 74}, 74, newer},
        {"an unknown format wins over everything", {"other", 9, "vantrel-engine-world-html", 9, 9, 99}, 74, unknown},
        {"the reader build wins over the schemas", {"vantrel-engine-state", 9, "vantrel-engine-world-html", 9, 9, 99},
         74, "the local state requires reader build 99 but this executable is build 74"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = check_state_metadata(row.record, row.build);
        EXPECT_EQ(error_text(checked), row.reason.empty() ? "" : read_only_stop_text(row.reason));
        if (!checked.ok()) {
            EXPECT_TRUE(checked.error().is(AppError::Kind::LocalState));
        }
    }
}

// A state folder as start-up finds it: temp/state-v2 holding settings.json,
// World and state-metadata.json, each only when a test puts it there.
class StateFolderTest : public ::testing::Test {
public:  // the rows' preparations are handed the fixture
    fs::path state_dir() const { return temp / "state-v2"; }
    fs::path settings() const { return state_dir() / "settings.json"; }
    fs::path world() const { return state_dir() / "World"; }
    fs::path metadata() const { return state_dir() / "state-metadata.json"; }
    StateGate gate() const { return StateGate{metadata(), 74}; }

    TempFolder temp;
};

TEST_F(StateFolderTest, OpenStateGateInspectsWithoutChangingAnything) {
    const std::string page_start = "<!doctype html><html><body>";
    const std::string page_end = "</body></html>\n";
    const std::string big_page = page_start + std::string(4'194'304 - page_start.size() - page_end.size(), 'x') + page_end;
    ASSERT_EQ(big_page.size(), 4'194'304u);
    struct Row {
        const char* name;
        std::function<void(const StateFolderTest&)> prepare;
        std::string error;  // display text; empty: the gate opens
    };
    const auto stop = read_only_stop_text;
    const auto world_page = [](const StateFolderTest& t, const char* relative, std::string_view html) {
        write_test_file(t.world() / relative, html);
    };
    const Row rows[] = {
        {"nothing there yet", [](const StateFolderTest&) {}, ""},
        {"an empty state folder", [](const StateFolderTest& t) { fs::create_directories(t.state_dir()); }, ""},
        {"everything current",
         [&](const StateFolderTest& t) {
             write_test_file(t.metadata(), stamped_state_record());
             write_test_file(t.settings(), R"({"schema_version": 2})");
             world_page(t, "index.html", R"(<html data-vantrel-version="2"><body></body></html>)");
             world_page(t, "VantrelEngine/index.html", "<!doctype html><title>t</title>");
         },
         ""},
        // The record.
        {"a record of a newer build",
         [](const StateFolderTest& t) { write_test_file(t.metadata(), newer_build_state_record()); },
         stop("the local state requires reader build 75 but this executable is build 74")},
        {"a record of a newer schema",
         [](const StateFolderTest& t) { write_test_file(t.metadata(), state_record_text(1, 3, 2, 74)); },
         stop("the local state was written with a newer schema")},
        {"an invalid record",
         [](const StateFolderTest& t) { write_test_file(t.metadata(), R"({"state_schema": -1})"); },
         stop("the compatibility record is invalid or unreadable")},
        {"the record is a link",
         [](const StateFolderTest& t) {
             write_test_file(t.state_dir() / "elsewhere.json", stamped_state_record());
             fs::create_symlink(t.state_dir() / "elsewhere.json", t.metadata());
         },
         stop("the state metadata record is a symbolic link")},
        {"the record is a dangling link",
         [](const StateFolderTest& t) {
             fs::create_directories(t.state_dir());
             fs::create_symlink(t.state_dir() / "nowhere.json", t.metadata());
         },
         stop("the state metadata record is a symbolic link")},
        {"the record is a FIFO",
         [](const StateFolderTest& t) {
             fs::create_directories(t.state_dir());
             make_test_fifo(t.metadata());
         },
         stop("the compatibility record is not a regular file")},
        {"the record is a folder", [](const StateFolderTest& t) { fs::create_directories(t.metadata()); },
         stop("the compatibility record is not a regular file")},
        // The folders.
        {"the state folder is a link",
         [](const StateFolderTest& t) {
             fs::create_directories(t.temp / "real-state");
             fs::create_directory_symlink(t.temp / "real-state", t.state_dir());
         },
         stop("the state folder is a symbolic link")},
        {"the world folder is a link",
         [](const StateFolderTest& t) {
             fs::create_directories(t.temp / "real-world");
             fs::create_directories(t.state_dir());
             fs::create_directory_symlink(t.temp / "real-world", t.world());
         },
         stop("the world folder is a symbolic link")},
        {"a FIFO in place of the world folder",
         [](const StateFolderTest& t) {
             fs::create_directories(t.state_dir());
             make_test_fifo(t.world());
         },
         "filesystem error: could not read the metadata of " + world().string() + "/index.html: Not a directory"},
        // The settings record.
        {"settings is a link",
         [](const StateFolderTest& t) {
             write_test_file(t.temp / "settings.json", R"({"schema_version": 2})");
             fs::create_directories(t.state_dir());
             fs::create_symlink(t.temp / "settings.json", t.settings());
         },
         stop("the settings record is a symbolic link")},
        {"settings is a folder", [](const StateFolderTest& t) { fs::create_directories(t.settings()); },
         stop("the settings record is not a regular file")},
        {"settings is a FIFO",
         [](const StateFolderTest& t) {
             fs::create_directories(t.state_dir());
             make_test_fifo(t.settings());
         },
         stop("the settings record is not a regular file")},
        {"settings of exactly 1,048,576 bytes",
         [](const StateFolderTest& t) { write_test_file(t.settings(), std::string(1'048'576, ' ')); }, ""},
        {"settings of 1,048,577 bytes",
         [](const StateFolderTest& t) { write_test_file(t.settings(), std::string(1'048'577, ' ')); },
         stop("settings.json is too large to inspect safely before migration")},
        {"settings of schema 3",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"({"schema_version": 3, "model": "x"})"); },
         stop("settings.json declares a newer settings schema")},
        {"settings of a schema past 64 bits is left to the settings load",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"({"schema_version": 18446744073709551616})"); },
         ""},
        {"settings of schema -1",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"({"schema_version": -1})"); }, ""},
        {"settings of schema 3.0",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"({"schema_version": 3.0})"); }, ""},
        {"settings of schema \"3\"",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"({"schema_version": "3"})"); }, ""},
        {"settings that are not JSON", [](const StateFolderTest& t) { write_test_file(t.settings(), "{{{"); }, ""},
        {"settings of schema 3 behind a byte-order mark are no JSON, left to the settings load",
         [](const StateFolderTest& t) { write_test_file(t.settings(), "\xEF\xBB\xBF{\"schema_version\": 3}"); }, ""},
        {"settings that are a JSON array",
         [](const StateFolderTest& t) { write_test_file(t.settings(), R"([3, "openai/gpt-5.6-terra"])"); }, ""},
        // The stored world.
        {"index.html is a folder", [](const StateFolderTest& t) { fs::create_directories(t.world() / "index.html"); },
         stop("a persisted world index is not a regular file")},
        {"index.html is a link",
         [&](const StateFolderTest& t) {
             world_page(t, "real.html", "<html></html>");
             fs::create_symlink(t.world() / "real.html", t.world() / "index.html");
         },
         stop("a persisted world index is not a regular file")},
        {"the contract page is a FIFO",
         [](const StateFolderTest& t) {
             fs::create_directories(t.world() / "VantrelEngine");
             make_test_fifo(t.world() / "VantrelEngine" / "index.html");
         },
         stop("a persisted world index is not a regular file")},
        {"a page of exactly 4,194,304 bytes", [&](const StateFolderTest& t) { world_page(t, "index.html", big_page); },
         ""},
        {"a page of 4,194,305 bytes",
         [&](const StateFolderTest& t) { world_page(t, "index.html", big_page + " "); },
         stop("a persisted world is too large to inspect safely before migration")},
        {"a page that is not UTF-8",
         [&](const StateFolderTest& t) { world_page(t, "index.html", "<html><body>\xC3(</body></html>"); },
         stop("a persisted world is not UTF-8 and cannot be inspected safely")},
        {"world version 3",
         [&](const StateFolderTest& t) { world_page(t, "index.html", R"(<html data-vantrel-version="3"></html>)"); },
         stop("a persisted world declares a newer world schema")},
        {"world version +03 on the contract page",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", "<html></html>");
             world_page(t, "VantrelEngine/index.html", R"(<html lang=en data-vantrel-version="+03"></html>)");
         },
         stop("a persisted world declares a newer world schema")},
        {"world version on a later html tag, which the parser merges into the root",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", R"(<html><body><html data-vantrel-version="7"></body></html>)");
         },
         stop("a persisted world declares a newer world schema")},
        {"world version \"two\"",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", R"(<html data-vantrel-version="two"></html>)");
         },
         ""},
        {"world version \" 3\"",
         [&](const StateFolderTest& t) { world_page(t, "index.html", R"(<html data-vantrel-version=" 3"></html>)"); },
         ""},
        {"a page whose tree outgrows what the parser builds",
         [&](const StateFolderTest& t) {
             std::string page = "<html><body><div>";
             for (int i = 0; i < 1'000; ++i) page += "<b id=" + std::to_string(i) + ">";
             for (int i = 0; i < 1'000; ++i) page += "</div><div>x";
             world_page(t, "index.html", page + "</div></body></html>");
         },
         stop("a persisted world is too large to inspect safely before migration")},
        {"world version past 64 bits",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", R"(<html data-vantrel-version="18446744073709551616"></html>)");
         },
         ""},
        {"world version on another element only",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", R"(<html><body data-vantrel-version="3"></body></html>)");
         },
         ""},
        // The order of the checks.
        {"the state folder link is found before a newer record",
         [](const StateFolderTest& t) {
             write_test_file(t.temp / "real-state" / "state-metadata.json", newer_build_state_record());
             fs::create_directory_symlink(t.temp / "real-state", t.state_dir());
         },
         stop("the state folder is a symbolic link")},
        {"the record is judged before the settings",
         [](const StateFolderTest& t) {
             write_test_file(t.metadata(), newer_build_state_record());
             write_test_file(t.settings(), R"({"schema_version": 3})");
         },
         stop("the local state requires reader build 75 but this executable is build 74")},
        {"the settings are judged before the world",
         [&](const StateFolderTest& t) {
             write_test_file(t.settings(), R"({"schema_version": 3})");
             world_page(t, "index.html", R"(<html data-vantrel-version="3"></html>)");
         },
         stop("settings.json declares a newer settings schema")},
        {"index.html is judged before the contract page",
         [&](const StateFolderTest& t) {
             world_page(t, "index.html", R"(<html data-vantrel-version="3"></html>)");
             fs::create_directories(t.world() / "VantrelEngine" / "index.html");
         },
         stop("a persisted world declares a newer world schema")},
    };
    NoBlockingGuard guard;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(state_dir());
        fs::remove_all(temp / "real-state");
        fs::remove_all(temp / "real-world");
        fs::remove_all(temp / "settings.json");
        row.prepare(*this);
        // Files of megabytes are compared by size and both ends, the rest byte for byte.
        const auto before = folder_snapshot(temp.path(), 65'536);
        const auto opened = open_state_gate(settings(), world());
        EXPECT_EQ(error_text(opened), row.error);
        if (opened.ok()) {
            EXPECT_EQ(opened->metadata_path, metadata());
            EXPECT_EQ(opened->reader_build, 74u);
        }
        EXPECT_TRUE(folder_snapshot(temp.path(), 65'536) == before) << "the disk changed";
    }
}

TEST_F(StateFolderTest, OpenStateGateNeedsASettingsPathWithAParent) {
    ScopedFileFaults seen;
    const auto opened = open_state_gate("/", world());
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().is(AppError::Kind::Message));
    EXPECT_EQ(error_text(opened), "Vantrel Engine settings have no parent folder");
    EXPECT_TRUE(seen.log().empty());
}

TEST_F(StateFolderTest, EnsureStateMetadataPublishesTheInitialRecordOnceThenOnlyChecksIt) {
    ASSERT_TRUE(open_state_gate(settings(), world()).ok());
    const auto created = ensure_state_metadata(gate());
    ASSERT_TRUE(created.ok()) << error_text(created);
    EXPECT_EQ(read_test_file(metadata()), initial_state_record());
    EXPECT_EQ(hidden_entries(state_dir()), std::vector<std::string>{});

    ScopedFileFaults seen;
    ASSERT_TRUE(ensure_state_metadata(gate()).ok());
    for (const FileCall writing : {FileCall::Write, FileCall::Link, FileCall::Rename, FileCall::MakeFolder})
        EXPECT_EQ(seen.calls(writing), 0u) << file_call_name(writing);
    EXPECT_EQ(read_test_file(metadata()), initial_state_record());
}

TEST_F(StateFolderTest, EnsureStateMetadataChecksARecordAlreadyThere) {
    struct Row {
        const char* name;
        std::string record;
        std::string error;
        // Whether the record seems missing at first, as when another process
        // publishes it between the check and this process's own publication.
        bool published_meanwhile;
    };
    const Row rows[] = {
        {"this build's record", stamped_state_record(), "", false},
        {"a newer build's record", newer_build_state_record(),
         read_only_stop_text("the local state requires reader build 75 but this executable is build 74"), false},
        {"an invalid record", "{}",
         std::string(UNAVAILABLE) + read_only_stop_text("the compatibility record is invalid or unreadable"), false},
        {"published meanwhile: this build's", stamped_state_record(), "", true},
        {"published meanwhile: a newer build's", newer_build_state_record(),
         read_only_stop_text("the local state requires reader build 75 but this executable is build 74"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(state_dir());
        write_test_file(metadata(), row.record);
        const auto before = folder_snapshot(temp.path());
        std::vector<FileFault> faults;
        if (row.published_meanwhile)
            faults.push_back({FileCall::Stat, 1, ENOENT, false, (state_dir() / "state-metadata.json").string()});
        ScopedFileFaults plan(faults);
        EXPECT_EQ(error_text(ensure_state_metadata(gate())), row.error);
        EXPECT_EQ(plan.calls(FileCall::Link), row.published_meanwhile ? 1u : 0u);
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

TEST_F(StateFolderTest, PublishWritesTheFileFormThroughTheFixedTemporaryName) {
    const fs::path staged = temp / "staging" / "record.json";
    const auto calls = testing::recorded_calls([&] { return publish_state_metadata(staged, STAMPED); });
    EXPECT_EQ(read_test_file(staged), stamped_state_record());
    EXPECT_EQ(read_test_file(staged), "{\n  \"state_format\": \"vantrel-engine-state\",\n  \"state_schema\": 1,\n"
                                      "  \"world_format\": \"vantrel-engine-world-html\",\n  \"world_schema\": 2,\n"
                                      "  \"settings_schema\": 2,\n  \"minimum_reader_build\": 74\n}\n");
    EXPECT_EQ(hidden_entries(staged.parent_path()), std::vector<std::string>{});
    // The record goes to disk under the temporary name before it is linked.
    const std::size_t link = testing::first_call_of(calls, FileCall::Link);
    const std::size_t written = testing::first_call_of(calls, FileCall::Write);
    ASSERT_LT(link, calls.size());
    ASSERT_LT(written, link);
    EXPECT_EQ(fs::path(calls[link].path), staged);
    const std::string temporary = calls[written].path;
    const std::string name = fs::path(temporary).filename().string();
    const std::string prefix = ".state-metadata.json.";
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    EXPECT_TRUE(is_uuid_v4(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4))) << name;
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(written),
                            calls.begin() + static_cast<std::ptrdiff_t>(link), [&](const FileCallRecord& call) {
                                return call.call == FileCall::Fsync && call.path == temporary;
                            }));
}

TEST_F(StateFolderTest, PublishNeverReplacesAnExistingEntry) {
    fs::create_directories(state_dir());
    write_test_file(temp / "other.json", "other bytes");
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    const Row rows[] = {
        {"a record", [&] { write_test_file(metadata(), newer_build_state_record()); }},
        {"a link", [&] { fs::create_symlink(temp / "other.json", metadata()); }},
        {"a dangling link", [&] { fs::create_symlink(temp / "nowhere.json", metadata()); }},
        {"a folder", [&] { fs::create_directories(metadata()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(metadata());
        row.prepare();
        const auto before = folder_snapshot(temp.path());
        const auto published = publish_state_metadata(metadata(), make_initial_state_metadata());
        ASSERT_FALSE(published.ok());
        EXPECT_TRUE(is_file_error(published.error(), std::errc::file_exists)) << error_text(published);
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

TEST_F(StateFolderTest, PublishRefusesWhatItCannotWriteBeforeCreatingTheRecord) {
    {
        ScopedFileFaults seen;
        const auto published = publish_state_metadata("/", STAMPED);
        EXPECT_EQ(error_text(published), "Vantrel Engine state metadata has no parent folder");
        EXPECT_TRUE(!published.ok() && published.error().is(AppError::Kind::Message));
        EXPECT_TRUE(seen.log().empty());
    }
    fs::create_directories(state_dir());
    StateMetadata not_utf8 = STAMPED;
    not_utf8.world_format = "vantrel-\xFF";
    const auto published = publish_state_metadata(metadata(), not_utf8);
    ASSERT_FALSE(published.ok());
    EXPECT_TRUE(published.error().is(AppError::Kind::InvalidData)) << error_text(published);
    EXPECT_EQ(folder_snapshot(state_dir()), (std::map<std::string, std::string>{}));
}

TEST_F(StateFolderTest, PublishFailingAtEachCallLeavesNoRecordOrAWholeOne) {
    const auto prepare = [&] { fs::remove_all(state_dir()); };
    prepare();
    const auto calls = testing::recorded_calls([&] { return publish_state_metadata(metadata(), STAMPED); });
    const std::size_t link_at = testing::first_call_of(calls, FileCall::Link);
    ASSERT_LT(link_at, calls.size());
    for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const auto published =
            testing::run_with_fault(each.fault, [&] { return publish_state_metadata(metadata(), STAMPED); });
        if (each.call.call == FileCall::Remove) {
            // Removing the temporary name is the last step; its failure is
            // ignored and leaves that name behind.
            EXPECT_TRUE(published.ok());
            EXPECT_EQ(read_test_file(metadata()), stamped_state_record());
            EXPECT_EQ(hidden_entries(state_dir()).size(), 1u);
            continue;
        }
        ASSERT_FALSE(published.ok());
        EXPECT_TRUE(is_file_error(published.error(), std::errc::io_error)) << error_text(published);
        EXPECT_EQ(hidden_entries(state_dir()), std::vector<std::string>{});
        if (each.index > link_at) {
            // Only the folder's fsync follows the link: the record is whole.
            EXPECT_EQ(read_test_file(metadata()), stamped_state_record());
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(metadata())));
        }
    }
}

TEST_F(StateFolderTest, EnsureStateWritableReadsTheRecordEveryTime) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::string error;
    };
    const Row rows[] = {
        {"this build's record", [&] { write_test_file(metadata(), stamped_state_record()); }, ""},
        {"a newer build's record: the check's stop, unchanged",
         [&] { write_test_file(metadata(), newer_build_state_record()); },
         read_only_stop_text("the local state requires reader build 75 but this executable is build 74")},
        {"the record deleted while running", [&] { fs::remove(metadata()); },
         std::string(UNAVAILABLE) + "filesystem error: could not read the metadata of " + metadata().string() +
             ": No such file or directory"},
        {"an oversized record",
         [&] { write_test_file(metadata(), stamped_state_record() + std::string(65'536, ' ')); },
         std::string(UNAVAILABLE) + read_only_stop_text("the compatibility record is oversized")},
        {"a link in place of the record",
         [&] {
             write_test_file(temp / "elsewhere.json", stamped_state_record());
             fs::create_symlink(temp / "elsewhere.json", metadata());
         },
         std::string(UNAVAILABLE) + read_only_stop_text("the compatibility record is not a regular file")},
        {"this build's record again", [&] { write_test_file(metadata(), stamped_state_record()); }, ""},
    };
    fs::create_directories(state_dir());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(metadata());
        row.prepare();
        const auto before = folder_snapshot(temp.path());
        const auto writable = ensure_state_writable(gate());
        EXPECT_EQ(error_text(writable), row.error);
        if (writable.ok()) {
            EXPECT_EQ(*writable, STAMPED);
        } else {
            EXPECT_TRUE(writable.error().is(AppError::Kind::LocalState));
        }
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

TEST_F(StateFolderTest, RecordStateCompatibilityStampsOnlyWhatDiffers) {
    const std::string stamped_one_line =
        R"({"state_format":"vantrel-engine-state","state_schema":1,"world_format":"vantrel-engine-world-html",)"
        R"("world_schema":2,"settings_schema":2,"minimum_reader_build":74})";
    struct Row {
        const char* name;
        std::string stored;
        std::string after;  // the record's bytes afterwards
        std::string error;
    };
    const Row rows[] = {
        {"the initial record", initial_state_record(), stamped_state_record(), ""},
        {"already stamped: no write", stamped_state_record(), stamped_state_record(), ""},
        {"stamped by an older build", state_record_text(1, 2, 2, 60), stamped_state_record(), ""},
        {"older schemas, this build's minimum", state_record_text(0, 1, 1, 74), stamped_state_record(), ""},
        {"equal in every member, in another form: no write", stamped_one_line, stamped_one_line, ""},
        {"a newer build's record", newer_build_state_record(), newer_build_state_record(),
         read_only_stop_text("the local state requires reader build 75 but this executable is build 74")},
        {"an invalid record", R"({"state_schema": 1})", R"({"state_schema": 1})",
         std::string(UNAVAILABLE) + read_only_stop_text("the compatibility record is invalid or unreadable")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(state_dir());
        write_test_file(metadata(), row.stored);
        const bool writes = row.after != row.stored;
        const auto before = folder_snapshot(temp.path());
        ScopedFileFaults seen;
        EXPECT_EQ(error_text(record_state_compatibility(gate())), row.error);
        EXPECT_EQ(read_test_file(metadata()), row.after);
        EXPECT_EQ(hidden_entries(state_dir()), std::vector<std::string>{});
        EXPECT_EQ(seen.calls(FileCall::Rename), writes ? 1u : 0u);
        if (!writes) {
            EXPECT_EQ(folder_snapshot(temp.path()), before);
        }
        for (const FileCallRecord& call : seen.log())
            if (call.call == FileCall::Open && call.path != state_dir().string() && call.path != metadata().string()) {
                // The temporary file: the fixed name, whatever the target's.
                EXPECT_TRUE(fs::path(call.path).filename().string().starts_with(".state-metadata.json."))
                    << call.path;
            }
    }
}

TEST_F(StateFolderTest, RecordStateCompatibilityFailingAtEachCallKeepsAWholeRecord) {
    const auto prepare = [&] {
        fs::remove_all(state_dir());
        write_test_file(metadata(), initial_state_record());
    };
    prepare();
    const auto calls = testing::recorded_calls([&] { return record_state_compatibility(gate()); });
    const std::size_t rename_at = testing::first_call_of(calls, FileCall::Rename);
    ASSERT_LT(rename_at, calls.size());
    for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const auto before = folder_snapshot(temp.path());
        const auto recorded = testing::run_with_fault(each.fault, [&] { return record_state_compatibility(gate()); });
        ASSERT_FALSE(recorded.ok());
        EXPECT_EQ(hidden_entries(state_dir()), std::vector<std::string>{});
        if (each.index > rename_at) {
            EXPECT_EQ(read_test_file(metadata()), stamped_state_record());
        } else {
            EXPECT_EQ(folder_snapshot(temp.path()), before);
        }
    }
}

}  // namespace
}  // namespace vantrel
