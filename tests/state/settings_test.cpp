/*
 * Checks how the engine's settings file is loaded, migrated, repaired, written, restored and
 * saved, using real files in a temporary state folder. StateFolder builds that folder with its
 * compatibility record and gate, and the tests run tables of cases through load_settings,
 * write_settings, restore_settings_file and save_settings. A case passes when the returned record
 * or the error text matches and the folder afterwards holds exactly the expected entries. File
 * faults make a chosen system call fail, which is how the steps between two writes are reached.
 * Cases that share one folder must call reset() first, or files left by one would show up in the
 * next.
 */
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "state/diagnostics_log.hpp"
#include "support/child_process.hpp"
#include "support/file_fault_runs.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::each_call_failing;
using testing::folder_snapshot;
using testing::memory_folder;
using testing::newer_build_state_record;
using testing::read_only_stop_text;
using testing::read_test_file;
using testing::recorded_calls;
using testing::run_in_child_process;
using testing::run_with_fault;
using testing::stamped_state_record;
using testing::TempFolder;
using testing::write_test_file;

using Ids = std::vector<std::string>;
using Entries = std::map<std::string, std::string>;

// The moment of every repair below, 2025-01-01T00:00:00.123Z, and the name it
// sets a damaged file aside under; the names of the next milliseconds.
const UtcTime NOW{std::chrono::milliseconds{1'735'689'600'123}};
// after_now counts milliseconds, so corrupt_name(2) is "settings.corrupt.1735689600125.json".
std::string corrupt_name(int after_now = 0) {
    return "settings.corrupt." + std::to_string(1'735'689'600'123 + after_now) + ".json";
}

// TERRA is the model of the default record and also the one a migration falls back to when an
// older file names a model that is not offered. The other three are kept as stored.
constexpr std::string_view TERRA = "openai/gpt-5.6-terra";
constexpr std::string_view SOL = "openai/gpt-5.6-sol";
constexpr std::string_view LUNA = "openai/gpt-5.6-luna";
constexpr std::string_view GPT_5_5 = "openai/gpt-5.5";
// Well formed, but not one of the offered models.
constexpr std::string_view TERRA_BETA = "openai/gpt-5.6-terra:beta";
// Accepted only on the way in from schema 0 or 1, where migration turns it into TERRA. In a schema
// 2 file the same name is a reason to set the file aside.
constexpr std::string_view RETIRED = "mistral/mistral-large-3";

// These texts are compared in full, so a changed word in the loader's messages fails the rows that
// use it. Most are seen inside the "Could not preserve invalid ..." message; TOO_LARGE also comes
// back bare from save_settings when the previous file is past the limit.
const std::string TOO_LARGE = "Vantrel Engine settings exceed the 1 MB safety limit";
const std::string NEWER_SCHEMA = "Vantrel Engine settings were written by a newer settings schema";
const std::string INVALID_MODEL = "Choose a valid Vercel provider/model identifier";
const std::string NOT_OFFERED = "That model is not available in Vantrel Engine";
const std::string INVALID_IDS = "Vantrel Engine settings contain invalid recent interaction data";
const std::string BAD_SCHEMA_TYPE = "invalid data: schema_version must be an unsigned 32-bit integer";
const std::string BAD_MODEL_TYPE = "invalid data: model must be a string";
const std::string BAD_IDS_TYPE = "invalid data: recent_interactions must be a list of strings";
// Expected wherever a row uses newer_build_state_record() as the compatibility record: repair,
// migration, write and restore then all stop with this text and leave settings.json alone.
const std::string NEWER_BUILD =
    read_only_stop_text("the local state requires reader build 75 but this executable is build 74");

// Checks nothing, so tests can also build records that load_settings would not return, such as
// schema 4294967295 or a model holding a byte that is not UTF-8.
PersistedSettings record(std::uint32_t schema, std::string_view model, Ids ids = {}) {
    return PersistedSettings{schema, std::string(model), std::move(ids)};
}

// The file form, written out by hand: members in order, two-space indent,
// one id per line, no final line feed. Ids here need no escaping.
std::string settings_text(std::uint32_t schema, std::string_view model, const Ids& ids = {}) {
    std::string text = "{\n  \"schema_version\": " + std::to_string(schema) + ",\n  \"model\": \"" +
                       std::string(model) + "\",\n  \"recent_interactions\": ";
    // An empty list stays on its member's line as "[]". Otherwise the brackets open and close on
    // separate lines: {"a", "b"} gives "[", then "a" with a comma and "b" without one, each
    // indented by four spaces, then "]" indented by two.
    if (ids.empty()) {
        text += "[]";
    } else {
        text += "[\n";
        for (std::size_t i = 0; i < ids.size(); ++i)
            text += "    \"" + ids[i] + (i + 1 < ids.size() ? "\",\n" : "\"\n");
        text += "  ]";
    }
    return text + "\n}";
}
std::string settings_text(const PersistedSettings& settings) {
    return settings_text(settings.schema_version, settings.model, settings.recent_interactions);
}
// Built from literal values and not from default_settings(), so a change of the default schema or
// model shows up as a mismatch in the bytes a repair writes.
const std::string DEFAULTS_TEXT = settings_text(2, TERRA);

// count ids of exactly bytes bytes each (at least 8), all different.
Ids ids_of(std::size_t count, std::size_t bytes) {
    Ids ids;
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = "id-" + std::to_string(i) + "-";
        // Pads the numbered prefix with 'x', or cuts it when bytes is too small. The largest count
        // used with 8 bytes is 101, whose last prefix "id-100-" has 7 bytes, so the number
        // survives and the ids stay different. A shorter length could cut the digits and produce
        // duplicates.
        id.resize(bytes, 'x');
        ids.push_back(id);
    }
    return ids;
}

// A compact settings object with the ids as a JSON list.
std::string compact_text(std::string_view schema, std::string_view model, const Ids& ids) {
    std::string list = "[";
    // list is just "[" before the first id, so a size above 1 marks the later ones and puts the
    // comma in front: {"a", ""} becomes ["a",""]. Ids and model are inserted without escaping, so
    // they must not contain quotes, backslashes or control characters.
    for (const std::string& id : ids) list += (list.size() > 1 ? ",\"" : "\"") + id + "\"";
    return R"({"schema_version":)" + std::string(schema) + R"(,"model":")" + std::string(model) +
           R"(","recent_interactions":)" + list + "]}";
}

// A state folder with a compatibility record and room for settings.json.
struct StateFolder {
    // With the default record the gate lets writes through. Pass newer_build_state_record() to get
    // a folder whose gate refuses them.
    explicit StateFolder(std::string_view record_text = stamped_state_record())
        : temp(memory_folder()),
          state_dir(temp / "state-v2"),
          settings(state_dir / "settings.json"),
          gate(testing::write_test_gate(state_dir, record_text)) {}

    // The order of these four members matters, because members are initialised in declaration
    // order: state_dir is built from temp, and settings and gate from state_dir. Moving one up
    // would make it read a member that does not exist yet.
    TempFolder temp;
    fs::path state_dir;
    fs::path settings;
    StateGate gate;

    // Everything in the folder but the compatibility record and the log.
    Entries entries() const {
        // The record and the log are dropped so that expected maps name only what the settings
        // code should leave. Anything else stays in, so comparing the whole map also catches a
        // leftover temporary file or an unexpected set-aside file.
        Entries all = folder_snapshot(state_dir);
        all.erase("state-metadata.json");
        all.erase(std::string(DIAGNOSTICS_LOG_NAME));
        return all;
    }

    // Back to the record (and the log) alone, then settings.json as given.
    void reset(const std::optional<std::string>& file) const {
        // entries() returns a copy, so deleting files while looping over it is fine, and
        // remove_all is used because an entry may be a folder. The compatibility record survives,
        // so a test that varies it must write it again for each row.
        for (const auto& [name, kind] : entries()) fs::remove_all(state_dir / name);
        // entries() hides the log, so it needs its own removal; otherwise a row would also see the
        // lines of earlier rows. fs::remove simply returns false when there is no log yet.
        fs::remove(state_dir / DIAGNOSTICS_LOG_NAME);
        // No value and an empty string are different cases: the first leaves no settings.json,
        // which loads as the defaults, while the second writes an empty file, which is invalid and
        // gets set aside.
        if (file) write_test_file(settings, *file);
    }

    // The log's lines without their time stamps, which each must have.
    std::vector<nlohmann::json> log_lines() const {
        std::vector<nlohmann::json> lines;
        const fs::path log = state_dir / DIAGNOSTICS_LOG_NAME;
        // A log that was not created counts as one without lines, so "nothing logged" holds in
        // either case.
        if (!fs::exists(log)) return lines;
        const std::string text = read_test_file(log);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            EXPECT_NE(end, std::string::npos) << text;
            // A last line without its line feed has already failed the expectation above. The loop
            // must still stop here, since npos + 1 wraps to 0 and would start again from the top
            // of the text.
            if (end == std::string::npos) break;
            nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start));
            EXPECT_TRUE(line.contains("at") && line["at"].is_string()) << line.dump();
            // The time differs from run to run, so it is taken out once its presence is checked;
            // the rest can then be compared with a fixed object such as MIGRATED_LINE.
            line.erase("at");
            lines.push_back(std::move(line));
            start = end + 1;
        }
        return lines;
    }

    // An error's display text with the folder replaced by "{state}".
    std::string shown(const AppError& error) const {
        std::string text = render_app_error(error);
        // One message can name the folder more than once, as a failed rename does with its source
        // and its target, so the search repeats until no path is left. It ends because "{state}"
        // does not contain the path it replaces.
        for (std::size_t at; (at = text.find(state_dir.string())) != std::string::npos;)
            text.replace(at, state_dir.string().size(), "{state}");
        return text;
    }
};

// Folder entries as folder_snapshot writes them: name to "file:" and its bytes.
Entries files(std::initializer_list<std::pair<std::string, std::string>> named_bytes) {
    // files({{"settings.json", "old"}}) gives "settings.json" mapped to "file:old". A folder has
    // no bytes to list, so a test that expects one must add the value "folder" by hand.
    Entries entries;
    for (const auto& [name, bytes] : named_bytes) entries[name] = "file:" + bytes;
    return entries;
}

// nlohmann::json reads a brace list of pairs that start with a string as an object, so this is an
// object with two members and not an array of arrays. Equality ignores the order of the members.
const nlohmann::json MIGRATED_LINE = {{"event", "settings.migrated"}, {"schema_version", 2}};

// Every content settings.json may have, with what load_settings makes of it.
// The log's path is fixed once per process, hence the child process.
TEST(LoadSettings, EachFileGivesItsRecordItsFilesAndItsLog) {
    enum class Outcome {
        Kept,      // returned as read; the folder as it was; nothing logged
        Migrated,  // returned with schema 2, written in file form, logged
        SetAside,  // defaults returned and written; the old bytes set aside
    };
    struct Row {
        std::string name;
        std::optional<std::string> file;  // none: no settings.json
        Outcome outcome;
        PersistedSettings settings;  // Kept and Migrated: the record returned
        std::string reason = {};     // SetAside: why the file is invalid
    };
    // A file that is set aside is answered with the defaults whatever it held, so these rows give
    // only the content and the reason.
    const auto set_aside = [](std::string name, std::string file, std::string reason) {
        return Row{std::move(name), std::move(file), Outcome::SetAside, default_settings(),
                   std::move(reason)};
    };
    const Ids ten = ids_of(10, 36);
    const Ids two = {"a", "b"};
    // A valid record padded with spaces to exactly bytes bytes.
    const auto padded = [](std::size_t bytes) {
        std::string text = settings_text(2, SOL);
        // The spaces go in just before the closing brace, where JSON ignores them, so only the
        // size changes and not the record. bytes must not be smaller than the text, or the
        // unsigned subtraction wraps. The two uses, 1,048,576 and 1,048,577, show that the limit
        // itself is still accepted.
        text.insert(text.size() - 1, bytes - text.size(), ' ');
        return text;
    };
    // Schemas 0 and 1 migrate, 2 is kept, and 3 or more is set aside. Missing members take
    // defaults, so "{}" means schema 0, model TERRA and no ids; the array form gives the same
    // members by position. A well-formed model that is not offered becomes TERRA in an old schema
    // but makes a schema 2 file invalid. An old schema does not excuse a malformed model or a bad
    // id: the schema 1 rows with "gpt-5.5" and with an id of 257 bytes are both set aside.
    const Row rows[] = {
        {"missing", std::nullopt, Outcome::Kept, default_settings()},
        {"empty object: schema 0", "{}", Outcome::Migrated, record(2, TERRA)},
        {"schema 0",
         R"({"schema_version": 0, "model": "openai/gpt-5.6-sol", "recent_interactions": ["a", "b"]})",
         Outcome::Migrated, record(2, SOL, two)},
        {"schema 0 written as -0", R"({"schema_version": -0})", Outcome::Migrated, record(2, TERRA)},
        {"schema 1", compact_text("1", LUNA, {"c"}), Outcome::Migrated, record(2, LUNA, {"c"})},
        {"schema 1, the retired model, ten ids", compact_text("1", RETIRED, ten), Outcome::Migrated,
         record(2, TERRA, ten)},
        {"no schema, the retired model", R"({"model": "mistral/mistral-large-3"})", Outcome::Migrated,
         record(2, TERRA)},
        {"schema 1, a model not offered", compact_text("1", TERRA_BETA, two), Outcome::Migrated,
         record(2, TERRA, two)},
        {"schema 1, an extra member dropped by the write",
         R"({"schema_version": 1, "model": "openai/gpt-5.5", "theme": "dark"})", Outcome::Migrated,
         record(2, GPT_5_5)},
        {"schema 2", compact_text("2", GPT_5_5, {"d"}), Outcome::Kept, record(2, GPT_5_5, {"d"})},
        {"schema 2, an extra member",
         R"({"schema_version": 2, "model": "openai/gpt-5.6-luna", "extra": [1]})", Outcome::Kept,
         record(2, LUNA)},
        {"schema 2, 100 ids of 256 bytes", compact_text("2", SOL, ids_of(100, 256)), Outcome::Kept,
         record(2, SOL, ids_of(100, 256))},
        {"array form", R"([2, "openai/gpt-5.6-luna", ["e"]])", Outcome::Kept, record(2, LUNA, {"e"})},
        {"array form, schema 1, two values", R"([1, "openai/gpt-5.6-sol"])", Outcome::Migrated,
         record(2, SOL)},
        {"array form, empty", "[]", Outcome::Migrated, record(2, TERRA)},
        {"exactly 1,048,576 bytes", padded(1'048'576), Outcome::Kept, record(2, SOL)},
        set_aside("1,048,577 bytes", padded(1'048'577), TOO_LARGE),
        set_aside("schema 3", R"({"schema_version": 3, "model": "openai/gpt-5.5"})", NEWER_SCHEMA),
        set_aside("largest 32-bit schema", R"({"schema_version": 4294967295})", NEWER_SCHEMA),
        set_aside("schema past 32 bits", R"({"schema_version": 4294967296})", BAD_SCHEMA_TYPE),
        set_aside("negative schema", R"({"schema_version": -1})", BAD_SCHEMA_TYPE),
        set_aside("fractional schema", R"({"schema_version": 2.0})", BAD_SCHEMA_TYPE),
        set_aside("schema as text", R"({"schema_version": "2"})", BAD_SCHEMA_TYPE),
        set_aside("null schema", R"({"schema_version": null})", BAD_SCHEMA_TYPE),
        set_aside("null model", R"({"schema_version": 2, "model": null})", BAD_MODEL_TYPE),
        set_aside("numeric model", R"({"schema_version": 1, "model": 5})", BAD_MODEL_TYPE),
        set_aside("empty model", R"({"schema_version": 2, "model": ""})", INVALID_MODEL),
        set_aside("model without a slash, schema 1", R"({"schema_version": 1, "model": "gpt-5.5"})",
                  INVALID_MODEL),
        set_aside("model with a space", R"({"schema_version": 2, "model": "openai/gpt 5.5"})", INVALID_MODEL),
        set_aside("schema 2, a model not offered", compact_text("2", TERRA_BETA, {}), NOT_OFFERED),
        set_aside("schema 2, the retired model", compact_text("2", RETIRED, {}), NOT_OFFERED),
        set_aside("null ids", R"({"schema_version": 2, "recent_interactions": null})", BAD_IDS_TYPE),
        set_aside("ids as text", R"({"schema_version": 2, "recent_interactions": "a"})", BAD_IDS_TYPE),
        set_aside("a numeric id", R"({"schema_version": 2, "recent_interactions": [1]})", BAD_IDS_TYPE),
        set_aside("a null id", R"({"schema_version": 2, "recent_interactions": ["a", null]})", BAD_IDS_TYPE),
        set_aside("101 ids", compact_text("2", SOL, ids_of(101, 8)), INVALID_IDS),
        set_aside("an id of 257 bytes", compact_text("1", SOL, ids_of(1, 257)), INVALID_IDS),
        set_aside("an empty id", compact_text("2", SOL, {"a", ""}), INVALID_IDS),
        set_aside("a member twice",
                  R"({"schema_version": 2, "model": "openai/gpt-5.5", "model": "openai/gpt-5.5"})",
                  R"(invalid data: duplicate key "model" in a JSON object)"),
        set_aside("array of four values", R"([2, "openai/gpt-5.5", [], 4])",
                  "invalid data: the settings array holds more than three values"),
        set_aside("array with a null model", R"([2, null])", BAD_MODEL_TYPE),
        set_aside("a number", "2", "invalid data: the settings must be a JSON object or array"),
        set_aside("null", "null", "invalid data: the settings must be a JSON object or array"),
        set_aside(
            "not JSON", "{model",
            "invalid data: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
            "while parsing object key - invalid literal; last read: '{m'; expected string literal"),
        set_aside("a byte-order mark before a valid record", "\xEF\xBB\xBF" + compact_text("2", SOL, {"a"}),
                  "invalid data: a byte-order mark is not JSON"),
        set_aside(
            "empty file", "",
            "invalid data: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
            "while parsing value - unexpected end of input; expected '[', '{', or a literal"),
    };
    run_in_child_process([&] {
        const StateFolder folder;
        // Opened once for all rows, in the same folder that reset() clears, so every row's log is
        // looked for at the same path.
        open_diagnostics_log(folder.settings, folder.gate);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            folder.reset(row.file);
            const auto loaded = load_settings(folder.settings, folder.gate, NOW);
            // The ASSERT forms return from this lambda, so a failed load ends the whole table
            // instead of reading a record that is not there.
            ASSERT_TRUE(loaded.ok()) << render_app_error(loaded.error());
            EXPECT_EQ(*loaded, row.settings);
            switch (row.outcome) {
                case Outcome::Kept:
                    // Compares with the bytes as given, not with the file form: a compact or
                    // array-form schema 2 file must not be reformatted by a load, and a missing
                    // file must not be created.
                    EXPECT_EQ(folder.entries(), row.file ? files({{"settings.json", *row.file}}) : Entries{});
                    EXPECT_TRUE(folder.log_lines().empty());
                    break;
                case Outcome::Migrated:
                    // The written file must equal the file form of the returned record exactly,
                    // which is also what proves that an extra member such as "theme" is gone.
                    EXPECT_EQ(folder.entries(), files({{"settings.json", settings_text(row.settings)}}));
                    EXPECT_EQ(folder.log_lines(), std::vector<nlohmann::json>{MIGRATED_LINE});
                    break;
                case Outcome::SetAside:
                    // The set-aside name carries no offset, because reset() has cleared the files
                    // of earlier rows and the millisecond of NOW is free again.
                    EXPECT_EQ(folder.entries(),
                              files({{"settings.json", DEFAULTS_TEXT}, {corrupt_name(), *row.file}}));
                    EXPECT_TRUE(folder.log_lines().empty());
                    // The reason shows when the file cannot be moved aside; then nothing changes.
                    folder.reset(row.file);
                    {
                        // Fails the first rename to a name containing "settings.corrupt.", which
                        // is the move aside, and no other. A repair that succeeds returns the
                        // defaults and logs nothing, so this refusal is the only place where the
                        // row's reason can be read. The faults end with the block, before the next
                        // row is set up.
                        ScopedFileFaults faults({{FileCall::Rename, 1, EACCES, false, "settings.corrupt."}});
                        const auto refused = load_settings(folder.settings, folder.gate, NOW);
                        ASSERT_FALSE(refused.ok());
                        EXPECT_TRUE(refused.error().is(AppError::Kind::Message));
                        EXPECT_EQ(folder.shown(refused.error()),
                                  "Could not preserve invalid Vantrel Engine settings (" + row.reason +
                                      "): could not rename {state}/settings.json to {state}/" +
                                      corrupt_name() + ": Permission denied");
                    }
                    EXPECT_EQ(folder.entries(), files({{"settings.json", *row.file}}));
                    break;
            }
        }
    });
}

// Failures other than invalid content end start-up with their own error and
// leave the folder as it was, unless the damaged bytes were already set
// aside. Nothing is logged: "settings.migrated" only follows a written file.
TEST(LoadSettings, OtherFailuresAreReturnedAndLogNothing) {
    // Not valid JSON, so loading it asks for a repair, whereas schema_1 is valid but old and asks
    // for a migration. Between them the rows reach both paths that write.
    const std::string damaged = "{not json";
    const std::string schema_1 = compact_text("1", SOL, {"a"});
    struct Row {
        std::string name;
        std::string record_text;
        std::string file;
        std::vector<FileFault> faults;
        std::string error;  // as StateFolder::shown writes it; empty: the defaults are returned
        Entries after;
    };
    // ENOENT from either stat or open means there is no file: the defaults are returned and
    // nothing is repaired, so the damaged bytes stay where they are. EACCES at the same calls is
    // returned as an error instead. For a rename the path names the target: "/settings.json" lets
    // the move to the set-aside name pass and fails the write that follows, so the last row ends
    // with the damaged bytes under corrupt_name() and no settings.json.
    const Row rows[] = {
        {"metadata unreadable",
         stamped_state_record(),
         schema_1,
         {{FileCall::Stat, 1, EACCES, false, "/settings.json"}},
         "filesystem error: could not read the metadata of {state}/settings.json: Permission denied",
         files({{"settings.json", schema_1}})},
        {"file unreadable",
         stamped_state_record(),
         damaged,
         {{FileCall::Open, 1, EACCES, false, "/settings.json"}},
         "filesystem error: could not open {state}/settings.json: Permission denied",
         files({{"settings.json", damaged}})},
        {"gone before its metadata is read",
         stamped_state_record(),
         damaged,
         {{FileCall::Stat, 1, ENOENT, false, "/settings.json"}},
         "",
         files({{"settings.json", damaged}})},
        {"gone before it is opened",
         stamped_state_record(),
         damaged,
         {{FileCall::Open, 1, ENOENT, false, "/settings.json"}},
         "",
         files({{"settings.json", damaged}})},
        {"gate refuses the repair",
         newer_build_state_record(),
         damaged,
         {},
         NEWER_BUILD,
         files({{"settings.json", damaged}})},
        {"gate refuses the migration",
         newer_build_state_record(),
         schema_1,
         {},
         NEWER_BUILD,
         files({{"settings.json", schema_1}})},
        {"migrated file not written",
         stamped_state_record(),
         schema_1,
         {{FileCall::Rename, 1, EIO, false, "/settings.json"}},
         "filesystem error: could not replace {state}/settings.json: Input/output error",
         files({{"settings.json", schema_1}})},
        {"defaults not written after the set-aside",
         stamped_state_record(),
         damaged,
         {{FileCall::Rename, 1, EIO, false, "/settings.json"}},
         "filesystem error: could not replace {state}/settings.json: Input/output error",
         files({{corrupt_name(), damaged}})},
    };
    run_in_child_process([&] {
        const StateFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Written for every row because reset() leaves it alone. The gate object is built only
            // once, so the refusals expected here rely on the record being read from disk when
            // load_settings asks the gate.
            write_test_file(folder.gate.metadata_path, row.record_text);
            folder.reset(row.file);
            // Declared after the row's files are in place, so the faults are meant for
            // load_settings and not for the set-up.
            ScopedFileFaults faults(row.faults);
            const auto loaded = load_settings(folder.settings, folder.gate, NOW);
            if (row.error.empty()) {
                ASSERT_TRUE(loaded.ok()) << render_app_error(loaded.error());
                EXPECT_EQ(*loaded, default_settings());
            } else {
                ASSERT_FALSE(loaded.ok());
                EXPECT_EQ(folder.shown(loaded.error()), row.error);
            }
            EXPECT_EQ(folder.entries(), row.after);
            EXPECT_TRUE(folder.log_lines().empty());
        }
    });
}

// Whichever call of a repair fails, the damaged bytes are still on disk,
// under their own name or the set-aside name, and no temporary file stays.
TEST(LoadSettings, EveryFailedCallOfARepairKeepsTheDamagedBytes) {
    // Well-formed JSON of the current schema whose model is not offered, so the repair runs
    // without any parse error.
    const std::string damaged = R"({"schema_version": 2, "model": "openai/gpt-5.6-terra:beta"})";
    const StateFolder folder;
    folder.reset(damaged);
    // A run without faults lists the file calls of a whole repair, and the loop below then fails
    // them one at a time. The check that follows makes sure this run really was a complete repair;
    // otherwise the list would miss the calls of later steps.
    const auto calls = recorded_calls([&] { return load_settings(folder.settings, folder.gate, NOW); });
    const Entries repaired = files({{"settings.json", DEFAULTS_TEXT}, {corrupt_name(), damaged}});
    ASSERT_EQ(folder.entries(), repaired);
    for (const auto& each : each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        folder.reset(damaged);
        const auto loaded =
            run_with_fault(each.fault, [&] { return load_settings(folder.settings, folder.gate, NOW); });
        const Entries after = folder.entries();
        // A failed call need not fail the load. When the load still reports success, the repair
        // must be complete, with the defaults written and the damaged bytes set aside.
        if (loaded.ok()) {
            EXPECT_EQ(*loaded, default_settings());
            EXPECT_EQ(after, repaired);
        } else {
            // Before the move, during it, after it, or after the defaults were in place.
            EXPECT_TRUE(after == files({{"settings.json", damaged}}) ||
                        after == files({{corrupt_name(), damaged}}) || after == repaired)
                << render_app_error(loaded.error());
        }
    }
}

// A repair never replaces an earlier set-aside file: repairs within one
// millisecond (or after the clock stepped back) take the next free one.
TEST(LoadSettings, RepairsInOneMillisecondKeepEveryDamagedFile) {
    const StateFolder folder;
    // A folder already holding the name of the millisecond after next.
    fs::create_directory(folder.state_dir / corrupt_name(2));
    // Three different ways to be invalid: not JSON, an array that is never closed, and a schema
    // that is too new. The contents differ so that the check at the end can tell which repair
    // produced which file.
    const std::string damaged[] = {"first", "[\"second\"", "{\"schema_version\": 9}"};
    for (const std::string& bytes : damaged) {
        write_test_file(folder.settings, bytes);
        const auto loaded = load_settings(folder.settings, folder.gate, NOW);
        ASSERT_TRUE(loaded.ok()) << render_app_error(loaded.error());
    }
    // Every repair runs with the same NOW. The first takes +0, the second finds that taken and
    // uses +1, and the third finds +0, +1 and the folder at +2 taken and uses +3. The folder must
    // still be there, untouched.
    Entries expected = files({{"settings.json", DEFAULTS_TEXT},
                              {corrupt_name(0), damaged[0]},
                              {corrupt_name(1), damaged[1]},
                              {corrupt_name(3), damaged[2]}});
    expected[corrupt_name(2)] = "folder";
    EXPECT_EQ(folder.entries(), expected);
}

// write_settings stores the record as given: schema 1 and 4294967295 are written without being
// raised, lowered or refused. Each row starts with a file holding "old", so the result must
// replace the old content completely.
TEST(WriteSettings, WritesTheFileFormByteForByte) {
    struct Row {
        std::string name;
        PersistedSettings settings;
        std::string bytes;
    };
    // The rows with ids spell out their bytes, since settings_text does not escape. A quote, a
    // backslash and a tab come out as JSON escapes, while the two UTF-8 bytes C3 A9 stay as they
    // are.
    const Row rows[] = {
        {"defaults", default_settings(), DEFAULTS_TEXT},
        {"defaults spelled out", record(2, "openai/gpt-5.6-terra"), DEFAULTS_TEXT},
        {"one id", record(2, SOL, {"5f0c0a52-6f4e-4d0b-9a59-2b1d0b0c1e11"}),
         "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.6-sol\",\n  \"recent_interactions\": [\n"
         "    \"5f0c0a52-6f4e-4d0b-9a59-2b1d0b0c1e11\"\n  ]\n}"},
        {"ids needing escapes and UTF-8 kept", record(1, GPT_5_5, {"q\"b\\", "caf\xC3\xA9", "tab\t"}),
         "{\n  \"schema_version\": 1,\n  \"model\": \"openai/gpt-5.5\",\n  \"recent_interactions\": [\n"
         "    \"q\\\"b\\\\\",\n    \"caf\xC3\xA9\",\n    \"tab\\t\"\n  ]\n}"},
        {"largest schema", record(4'294'967'295u, LUNA), settings_text(4'294'967'295u, LUNA)},
    };
    const StateFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.reset(std::string("old"));
        const auto written = write_settings(folder.settings, folder.gate, row.settings);
        ASSERT_TRUE(written.ok()) << render_app_error(written.error());
        EXPECT_EQ(folder.entries(), files({{"settings.json", row.bytes}}));
    }
}

// The gate comes first, and a record that cannot be written as JSON writes
// nothing; restoring puts exact bytes back or removes the file.
TEST(WriteSettings, RefusalsWriteNothingAndRestoreIsExact) {
    struct Row {
        std::string name;
        std::string record_text;
        std::function<Result<void>(const StateFolder&)> call;
        std::string error;
        std::optional<std::string> file_after;  // settings.json, which held "old"
    };
    // Deliberately not a settings record, and it ends in a line feed that the file form does not
    // have. It only comes back unchanged if the restore writes raw bytes without parsing or
    // reformatting them.
    const std::string previous = "{\"any\": \"bytes\"}\n";
    // "openai/" fills bytes 0 to 6, so the bad byte is reported at index 7. An empty error stands
    // for success. The restore rows with std::nullopt mean there was no file before: an existing
    // settings.json is removed, and finding none is no failure.
    const Row rows[] = {
        {"write: gate refuses", newer_build_state_record(),
         [](const StateFolder& f) { return write_settings(f.settings, f.gate, default_settings()); },
         NEWER_BUILD, "old"},
        {"write: model not UTF-8", stamped_state_record(),
         [](const StateFolder& f) { return write_settings(f.settings, f.gate, record(2, "openai/\xFF")); },
         "invalid data: [json.exception.type_error.316] invalid UTF-8 byte at index 7: 0xFF", "old"},
        {"restore: gate refuses", newer_build_state_record(),
         [&](const StateFolder& f) { return restore_settings_file(f.settings, f.gate, previous); },
         NEWER_BUILD, "old"},
        {"restore: previous bytes", stamped_state_record(),
         [&](const StateFolder& f) { return restore_settings_file(f.settings, f.gate, previous); }, "",
         previous},
        {"restore: no previous file", stamped_state_record(),
         [](const StateFolder& f) { return restore_settings_file(f.settings, f.gate, std::nullopt); }, "",
         std::nullopt},
        {"restore: no previous file and none now", stamped_state_record(),
         [](const StateFolder& f) {
             // Takes away the "old" file that the loop has just written, so the restore has
             // nothing to remove.
             fs::remove(f.settings);
             return restore_settings_file(f.settings, f.gate, std::nullopt);
         },
         "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The folder is built anew for each row because the compatibility record is passed to its
        // constructor.
        const StateFolder folder(row.record_text);
        folder.reset(std::string("old"));
        const auto result = row.call(folder);
        EXPECT_EQ(result.ok() ? "" : folder.shown(result.error()), row.error);
        EXPECT_EQ(folder.entries(), row.file_after ? files({{"settings.json", *row.file_after}}) : Entries{});
    }
}

// save_settings has to know the previous content before it writes, since that is what it puts back
// if the new file took its place and the save still failed. Hence an unreadable or oversized
// previous file refuses the save before anything changes.
TEST(SaveSettings, PutsThePreviousFileBackWhenTheWriteFails) {
    const PersistedSettings chosen = record(2, LUNA, {"a"});
    const std::string previous = compact_text("2", SOL, {});
    // A record followed by spaces up to exactly 1,048,576 bytes, the largest previous file that
    // can be read back; past_bound is one byte longer and is refused.
    std::string at_bound(1'048'576, ' ');
    at_bound.replace(0, previous.size(), previous);
    std::string past_bound = at_bound + " ";
    // The folder's fsync after the new file took its name: the new bytes are
    // in place although the write failed.
    const FileFault after_rename{FileCall::Fsync, 2, EIO};
    // The two messages tell the stages apart: replace_failed means the rename did not happen and
    // the old file was never touched, flush_failed means the new file already has the name and
    // must be undone.
    const std::string replace_failed =
        "filesystem error: could not replace {state}/settings.json: Input/output error";
    const std::string flush_failed =
        "filesystem error: could not flush the folder {state} to disk: Input/output error";
    struct Row {
        std::string name;
        std::optional<std::string> previous;
        std::vector<FileFault> faults;
        std::string error;                      // shown; empty for success
        std::optional<std::string> file_after;  // settings.json afterwards
    };
    // In the rows where the rollback fails too, the second rename to settings.json is the one that
    // puts the old bytes back, the first being the save itself. Without a previous file the
    // rollback removes settings.json instead, so there the first remove is made to fail. In both
    // rows the new settings stay on disk and the error joins the two messages, the write's failure
    // first.
    const Row rows[] = {
        {"no previous file", std::nullopt, {}, "", settings_text(chosen)},
        {"previous file", previous, {}, "", settings_text(chosen)},
        {"previous file at the bound", at_bound, {}, "", settings_text(chosen)},
        {"no previous file, write fails",
         std::nullopt,
         {{FileCall::Rename, 1, EIO, false, "/settings.json"}},
         replace_failed,
         std::nullopt},
        {"previous file, write fails",
         previous,
         {{FileCall::Rename, 1, EIO, false, "/settings.json"}},
         replace_failed,
         previous},
        {"previous file at the bound, write fails",
         at_bound,
         {{FileCall::Rename, 1, EIO, false, "/settings.json"}},
         replace_failed,
         at_bound},
        {"no previous file, write fails with its bytes in place",
         std::nullopt,
         {after_rename},
         flush_failed,
         std::nullopt},
        {"previous file, write fails with its bytes in place",
         previous,
         {after_rename},
         flush_failed,
         previous},
        // settings.json was never replaced: nothing is rewritten, and a disk
        // that keeps failing adds no failed rollback to the real failure.
        {"previous file, write fails before its rename and the disk keeps failing",
         previous,
         {{FileCall::Rename, 1, EIO, true, "/settings.json"}},
         replace_failed,
         previous},
        {"previous file, write fails with its bytes in place and the rollback fails",
         previous,
         {after_rename, {FileCall::Rename, 2, EIO, false, "/settings.json"}},
         flush_failed + "; settings rollback also failed: " + replace_failed,
         settings_text(chosen)},
        {"no previous file, write and removal fail",
         std::nullopt,
         {after_rename, {FileCall::Remove, 1, EIO, false, "/settings.json"}},
         flush_failed +
             "; settings rollback also failed: filesystem error: could not remove {state}/settings.json: "
             "Input/output error",
         settings_text(chosen)},
        {"previous file unreadable",
         previous,
         {{FileCall::Open, 1, EACCES, false, "/settings.json"}},
         "filesystem error: could not open {state}/settings.json: Permission denied",
         previous},
        {"previous file past the bound", past_bound, {}, TOO_LARGE, past_bound},
    };
    const StateFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.reset(row.previous);
        ScopedFileFaults faults(row.faults);
        const auto saved = save_settings(folder.settings, folder.gate, chosen);
        EXPECT_EQ(saved.ok() ? "" : folder.shown(saved.error()), row.error);
        // Only a failed rollback puts the joiner into the text, and that combined error must be of
        // kind LocalState. The kind of the other errors is not checked here.
        if (!saved.ok() && row.error.find(SETTINGS_ROLLBACK_JOINER) != std::string::npos) {
            EXPECT_TRUE(saved.error().is(AppError::Kind::LocalState));
        }
        EXPECT_EQ(folder.entries(), row.file_after ? files({{"settings.json", *row.file_after}}) : Entries{});
    }
}

// Whichever call of a save fails, the folder ends as it was. A call before
// the rename fails as on a full disk or a read-only folder: so does every
// later call of its kind. settings.json was never replaced, so nothing is
// rewritten: the error is that failure alone, never joined by a failed
// rollback. After the rename (the folder's fsync) the new file is in place
// and is put back.
TEST(SaveSettings, EveryFailedCallLeavesTheFolderAsItWas) {
    const PersistedSettings chosen = record(2, GPT_5_5, ids_of(3, 36));
    // Copied into a string at once, because a later strerror call may overwrite the buffer it
    // returns.
    const std::string no_space = std::strerror(ENOSPC);
    // Both starts are needed, since undoing a save means removing the new file when there was none
    // before and writing the old bytes back when there was one.
    for (const std::optional<std::string>& previous :
         {std::optional<std::string>(), std::optional(DEFAULTS_TEXT)}) {
        SCOPED_TRACE(previous ? "previous file" : "no previous file");
        const StateFolder folder;
        folder.reset(previous);
        const Entries before = folder.entries();
        const auto calls =
            recorded_calls([&] { return save_settings(folder.settings, folder.gate, chosen); });
        // Splits the recorded calls into those before settings.json is replaced and the rest. If
        // no rename were found, every call would count as coming before it, so the assertion below
        // stops the test in that case.
        const std::size_t renamed = testing::first_call_of(calls, FileCall::Rename);
        ASSERT_LT(renamed, calls.size());
        for (const auto& each : each_call_failing(calls, ENOSPC)) {
            SCOPED_TRACE(each.trace);
            folder.reset(previous);
            const auto save = [&] { return save_settings(folder.settings, folder.gate, chosen); };
            // The rename itself has index renamed and so takes the other branch, where the fault
            // hits a single call and leaves the rollback able to work.
            if (each.index < renamed) {
                ScopedFileFaults faults({testing::keeps_failing(calls, each.index, {}, ENOSPC)});
                const auto saved = save();
                ASSERT_FALSE(saved.ok());
                const std::string shown = folder.shown(saved.error());
                EXPECT_EQ(shown.find(SETTINGS_ROLLBACK_JOINER), std::string::npos) << shown;
                EXPECT_TRUE(shown.ends_with(": " + no_space)) << shown;
                // The first place the disk-full text is found must be the very end of the message,
                // so it occurs exactly once. A second failure added to the message would bring an
                // earlier match.
                EXPECT_EQ(shown.find(no_space), shown.size() - no_space.size()) << shown;
            } else {
                // Only the failure is checked here, not its text. The comparison below shows
                // whether the old state came back.
                EXPECT_FALSE(run_with_fault(each.fault, save).ok());
            }
            EXPECT_EQ(folder.entries(), before);
        }
    }
}

}  // namespace
}  // namespace vantrel
