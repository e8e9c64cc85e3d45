#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/test_runtime.hpp"
#include "runtime/trusted_interaction.hpp"
#include "world_page/title_page.hpp"

// The shell is not trusted to say what the user did: its record is checked
// against the stored page, and a record of native making goes to the model.
namespace vantrel {
namespace {

using nlohmann::json;
using testing::error_text;
using testing::world_page;

constexpr std::string_view VALID_ID = "0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6b";

const std::string& world_revision() {
    static const std::string revision = hash_page_revision(world_page());
    return revision;
}

// The record with some members replaced or added (null removes one).
json with(json interaction, const json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            interaction.erase(key);
        else
            interaction[key] = value;
    }
    return interaction;
}

json advance_record() {
    return {{"kind", "advance"},
            {"page_kind", "world"},
            {"interaction_id", VALID_ID},
            {"base_revision", world_revision()}};
}

json intervene_record(json text) {
    return with(advance_record(), {{"kind", "intervene"}, {"text", std::move(text)}});
}

json ignite_record(json world) {
    return {{"kind", "ignite"},
            {"page_kind", "title"},
            {"interaction_id", VALID_ID},
            {"base_revision", hash_page_revision(TITLE_PAGE_HTML)},
            {"world", std::move(world)}};
}

std::string uppercase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Every refusal, in the order the checks run: a row that would also fail a
// later check must still name the earlier one.
TEST(ValidateTrustedInteraction, RefusesInTheOrderOfItsChecks) {
    const std::string title(TITLE_PAGE_HTML);
    const std::string& world = world_page();
    const json no = nullptr;  // removes a member
    const struct {
        const char* name;
        std::string page;
        json interaction;
        std::string refusal;
    } rows[] = {
        {"a stored page that cannot be displayed, before the record", "<p>not a page</p>", advance_record(),
         "Model output must begin with <!doctype html>"},
        {"null", world, json(), "Vantrel Engine received an invalid trusted interaction"},
        {"an array", world, json::array({advance_record()}),
         "Vantrel Engine received an invalid trusted interaction"},
        {"no kind, before no page kind", world, with(advance_record(), {{"kind", no}, {"page_kind", no}}),
         "Vantrel Engine interaction is missing its kind"},
        {"a kind that is not text", world, with(advance_record(), {{"kind", 4}}),
         "Vantrel Engine interaction is missing its kind"},
        {"no page kind, before no id", world,
         with(advance_record(), {{"page_kind", no}, {"interaction_id", no}}),
         "Vantrel Engine interaction is missing its page"},
        {"no id, before a bad kind", world,
         with(advance_record(), {{"kind", "jump"}, {"interaction_id", no}}),
         "Vantrel Engine interaction requires a UUID"},
        {"an id that is not text", world, with(advance_record(), {{"interaction_id", 7}}),
         "Vantrel Engine interaction requires a UUID"},
        {"an id that is no UUID, before a bad revision", world,
         with(advance_record(), {{"interaction_id", "not-a-uuid"}, {"base_revision", "0"}}),
         "Vantrel Engine interaction requires a valid UUID"},
        {"an id in another form", world,
         with(advance_record(), {{"interaction_id", uppercase(std::string(VALID_ID))}}),
         "Vantrel Engine interaction requires a canonical random UUID"},
        {"no revision", world, with(advance_record(), {{"base_revision", no}}),
         "Vantrel Engine interaction requires a revision"},
        {"the revision of another page", world,
         with(advance_record(), {{"base_revision", hash_page_revision(title)}}),
         "The index changed before this interaction was applied"},
        {"the revision in uppercase", world,
         with(advance_record(), {{"base_revision", uppercase(world_revision())}}),
         "The index changed before this interaction was applied"},
        {"an advance on the title page is an envelope error", title,
         with(advance_record(), {{"base_revision", hash_page_revision(title)}}),
         "Vantrel Engine received an invalid trusted interaction envelope"},
        {"an ignition with a stray key", title, with(ignite_record("Saltmarsh"), {{"text", "x"}}),
         "Vantrel Engine received an invalid trusted interaction envelope"},
        {"an ignition from a world page kind", title,
         with(ignite_record("Saltmarsh"), {{"page_kind", "world"}}),
         "Vantrel Engine's opening page accepts only its trusted ignition"},
        {"a world description that is not text", title, ignite_record(5),
         "Vantrel Engine ignition requires a valid world description"},
        {"a world description of two lines", title, ignite_record("Salt\nmarsh"),
         "Vantrel Engine ignition must be a single line of text"},
        {"a world description of spaces", title, ignite_record("   "),
         "Vantrel Engine ignition is outside the trusted text limit"},
        {"a title page kind on a world page, before a bad kind", world,
         with(advance_record(), {{"page_kind", "title"}, {"kind", "jump"}}),
         "Vantrel Engine's current world accepts only trusted simulation controls"},
        {"an advance with a text", world, with(advance_record(), {{"text", "wait"}}),
         "Vantrel Engine received an invalid trusted interaction envelope"},
        {"an intervention without its text", world, with(advance_record(), {{"kind", "intervene"}}),
         "Vantrel Engine received an invalid trusted interaction envelope"},
        {"an intervention whose text is a number", world, intervene_record(12),
         "Vantrel Engine requires trusted input"},
        {"an intervention of two lines", world, intervene_record("flood\u2028the marsh"),
         "Vantrel Engine input must be a single line of text"},
        {"an empty intervention", world, intervene_record(""),
         "Vantrel Engine input is outside the trusted text limit"},
        {"an ignition on a world page", world, with(advance_record(), {{"kind", "ignite"}}),
         "Vantrel Engine's current world accepts only trusted input or Advance"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto canonical =
            validate_trusted_interaction(row.interaction, row.page, hash_page_revision(row.page));
        EXPECT_EQ(error_text(canonical), row.refusal);
        if (!canonical.ok() && row.page != "<p>not a page</p>") {
            EXPECT_TRUE(canonical.error().is(AppError::Kind::Message));
        }
    }
}

TEST(CheckInteractionId, ReadsTheFourFormsButAcceptsOnlyTheCanonicalRandomOne) {
    constexpr std::string_view canonical_refusal =
        "Vantrel Engine interaction requires a canonical random UUID";
    constexpr std::string_view invalid_refusal = "Vantrel Engine interaction requires a valid UUID";
    const struct {
        const char* name;
        std::string id;
        std::string_view refusal;
    } rows[] = {
        {"lowercase hyphenated version 4", std::string(VALID_ID), ""},
        {"uppercase", "0F8E3C1A-5B7D-4E2F-9A6C-3D1B2E4F5A6B", canonical_refusal},
        {"32 digits", "0f8e3c1a5b7d4e2f9a6c3d1b2e4f5a6b", canonical_refusal},
        {"braced", "{0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6b}", canonical_refusal},
        {"URN", "urn:uuid:0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6b", canonical_refusal},
        {"version 1", "0f8e3c1a-5b7d-1e2f-9a6c-3d1b2e4f5a6b", canonical_refusal},
        {"another variant", "0f8e3c1a-5b7d-4e2f-ca6c-3d1b2e4f5a6b", canonical_refusal},
        {"not a UUID", "not-a-uuid", invalid_refusal},
        {"one digit short", "0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6", invalid_refusal},
        {"a hyphen misplaced", "0f8e3c1a5-b7d-4e2f-9a6c-3d1b2e4f5a6b", invalid_refusal},
        {"a digit that is no hexadecimal digit", "0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6g", invalid_refusal},
        {"braced 32 digits", "{0f8e3c1a5b7d4e2f9a6c3d1b2e4f5a6b}", invalid_refusal},
        {"URN of 32 digits", "urn:uuid:0f8e3c1a5b7d4e2f9a6c3d1b2e4f5a6b", invalid_refusal},
        {"unbalanced braces", "{0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6b", invalid_refusal},
        {"a space after it", std::string(VALID_ID) + " ", invalid_refusal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto id = check_interaction_id(json{{"interaction_id", row.id}});
        EXPECT_EQ(error_text(id), row.refusal);
        if (id.ok()) {
            EXPECT_EQ(*id, row.id);
        }
    }
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ValidateTrustedText, RefusesLineBreaksBeforeTrimmingAndCountsCharacters) {
    constexpr std::string_view single_line = "Vantrel Engine input must be a single line of text";
    constexpr std::string_view limit = "Vantrel Engine input is outside the trusted text limit";
    const struct {
        const char* name;
        std::string text;
        std::string_view refusal;
        std::string trimmed;
    } rows[] = {
        {"trimmed of spaces", "  Flood the marsh  ", "", "Flood the marsh"},
        {"trimmed of Unicode white space", "\u00a0\u3000Flood\u2003the marsh\u202f\u205f", "",
         "Flood\u2003the marsh"},
        {"a trailing line feed is refused, not trimmed", "Flood the marsh\n", single_line, ""},
        {"a tab", "Flood\tthe marsh", single_line, ""},
        {"U+0085", "Flood the marsh\u0085", single_line, ""},
        {"DEL", "Flood\x7f", single_line, ""},
        {"U+009F", "Flood\u009f", single_line, ""},
        {"U+2029", "Flood\u2029", single_line, ""},
        {"U+00A0 is white space, not a control", "\u00a0x", "", "x"},
        {"empty", "", limit, ""},
        {"only spaces", "    ", limit, ""},
        {"2,000 characters", repeated("\u00e9", 2000), "", repeated("\u00e9", 2000)},
        {"2,001 characters", repeated("\u00e9", 2001), limit, ""},
        {"2,000 characters within spaces", " " + repeated("a", 2000) + " ", "", repeated("a", 2000)},
        {"2,000 characters of four bytes", repeated("\U0001F30A", 2000), "", repeated("\U0001F30A", 2000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = validate_trusted_text(row.text, "input");
        EXPECT_EQ(error_text(text), row.refusal);
        if (text.ok()) {
            EXPECT_EQ(*text, row.trimmed);
        }
    }
}

UtcTime validation_time(std::chrono::nanoseconds fraction) {
    using namespace std::chrono;
    return sys_days{year{2026} / May / 6} + hours{7} + minutes{8} + seconds{9} + fraction;
}

TEST(ValidateTrustedInteraction, BuildsTheCanonicalRecordInKeyOrder) {
    const std::string world_stamp =
        R"("interaction_id":"0f8e3c1a-5b7d-4e2f-9a6c-3d1b2e4f5a6b","kind":"submit",)";
    const struct {
        const char* name;
        std::string page;
        json interaction;
        std::chrono::nanoseconds fraction;
        std::string record;
    } rows[] = {
        {"an intervention, trimmed", world_page(), intervene_record("  Flood the marsh \u3000"),
         std::chrono::nanoseconds(0),
         R"({"base_revision":")" + world_revision() +
             R"(","form":{"attributes":{"id":"simulation-form"},"fields":[{"id":"simulation-input","name":"world",)"
             R"("type":"text","value":"Flood the marsh"}],"id":"simulation-form","tag":"form"},)" +
             world_stamp +
             R"("page_kind":"world","target":{"id":"simulation-submit","tag":"button","text":"Submit"},)"
             R"("timestamp":"2026-05-06T07:08:09+00:00"})"},
        {"an advance", world_page(), advance_record(), std::chrono::milliseconds(500),
         R"({"base_revision":")" + world_revision() +
             R"(","form":{"attributes":{"id":"simulation-form"},"fields":[{"id":"simulation-input","name":"world",)"
             R"("type":"text","value":"advance"}],"id":"simulation-form","tag":"form"},)" +
             world_stamp +
             R"("page_kind":"world","target":{"id":"advance-button","tag":"button","text":"Advance"},)"
             R"("timestamp":"2026-05-06T07:08:09.500+00:00"})"},
        {"an ignition, trimmed", std::string(TITLE_PAGE_HTML), ignite_record(" Saltmarsh Reach "),
         std::chrono::microseconds(250),
         R"({"base_revision":")" + hash_page_revision(TITLE_PAGE_HTML) +
             R"(","form":{"attributes":{"id":"world-form"},"fields":[{"id":"world","name":"world",)"
             R"("type":"text","value":"Saltmarsh Reach"}],"id":"world-form","tag":"form"},)" +
             world_stamp +
             R"("page_kind":"title","target":{"id":"ignite-submit","tag":"button","text":"Ignite"},)"
             R"("timestamp":"2026-05-06T07:08:09.000250+00:00"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const json before = row.interaction;
        const auto canonical = validate_trusted_interaction_at(
            row.interaction, row.page, hash_page_revision(row.page), validation_time(row.fraction));
        ASSERT_TRUE(canonical.ok()) << error_text(canonical);
        EXPECT_EQ(canonical->record.dump(), row.record);
        EXPECT_EQ(canonical->interaction_id(), VALID_ID);
        EXPECT_EQ(row.interaction, before);
    }
}

TEST(RememberInteractionId, KeepsTheNewestHundredAndDropsIdsOutsideTheirSize) {
    PersistedSettings settings;
    for (int i = 1; i <= 100; ++i) remember_interaction_id(settings, "id-" + std::to_string(i));
    ASSERT_EQ(settings.recent_interactions.size(), 100u);
    EXPECT_EQ(settings.recent_interactions.front(), "id-1");

    remember_interaction_id(settings, "id-101");
    EXPECT_EQ(settings.recent_interactions.size(), 100u);
    EXPECT_EQ(settings.recent_interactions.front(), "id-2");
    EXPECT_EQ(settings.recent_interactions.back(), "id-101");

    const PersistedSettings before = settings;
    for (const std::optional<std::string_view> dropped :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>(std::string(257, 'x'))}) {
        remember_interaction_id(settings, dropped);
        EXPECT_EQ(settings, before);
    }
    remember_interaction_id(settings, std::string(256, 'x'));
    EXPECT_EQ(settings.recent_interactions.back(), std::string(256, 'x'));
}

}  // namespace
}  // namespace vantrel
