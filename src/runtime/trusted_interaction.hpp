#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "state/settings.hpp"

// The native gate between the shell's record of what the user did (the
// TrustedInteraction, any JSON value the shell sends) and the model: the
// record is checked against the page actually stored and its revision, and a
// fixed record of native making (the CanonicalInteraction) is quoted to the
// model in its place. Also the page revision and the remembered ids. Nothing
// here touches a file or the runtime; every refusal is a Message carrying one
// fixed sentence, the first violation in the order below.
namespace vantrel {

// The keys a TrustedInteraction of each kind carries, exactly.
inline constexpr std::array<std::string_view, 5> IGNITE_KEYS = {"kind", "page_kind", "interaction_id",
                                                                "base_revision", "world"};
inline constexpr std::array<std::string_view, 4> ADVANCE_KEYS = {"kind", "page_kind", "interaction_id",
                                                                 "base_revision"};
inline constexpr std::array<std::string_view, 5> INTERVENE_KEYS = {"kind", "page_kind", "interaction_id",
                                                                   "base_revision", "text"};

inline constexpr std::string_view REVISION_CHANGED = "The index changed before this interaction was applied";

// The record quoted to the model. Its JSON object keeps its members in the
// byte order of their keys at every level, as the record is written; only the
// id, the base revision, the timestamp and the field's value vary.
struct CanonicalInteraction {
    nlohmann::json record;

    // The trusted interaction id, which names the turn.
    const std::string& interaction_id() const;
};

// In order: the stored page must be displayable (assemble_display_page's
// error as it is); the interaction must be an object with a string kind and
// page_kind; check_interaction_id; check_base_revision; the timestamp is
// taken; then the title page (page equal to the built-in title page in every
// byte) accepts only an ignition, any other page only an advance or an
// intervention, each with exactly its keys and a trusted text. The arguments
// are not changed.
Result<CanonicalInteraction> validate_trusted_interaction(const nlohmann::json& interaction,
                                                          std::string_view page, std::string_view revision);

// The same with the clock reading of the timestamp given: for tests.
Result<CanonicalInteraction> validate_trusted_interaction_at(const nlohmann::json& interaction,
                                                             std::string_view page, std::string_view revision,
                                                             UtcTime now);

// The interaction_id: a string that reads as a UUID in one of the four usual
// written forms (32 hex digits; hyphenated 8-4-4-4-12; that in braces; that
// after "urn:uuid:"), of version 4 and the RFC 4122 variant, written in the
// lowercase hyphenated form and no other.
Result<std::string> check_interaction_id(const nlohmann::json& interaction);

// The base_revision: a string equal to the current revision byte for byte.
Result<std::string> check_base_revision(const nlohmann::json& interaction, std::string_view revision);

// A trusted text of one line, trimmed: no character below U+0020, from U+007F
// to U+009F, U+2028 or U+2029 anywhere (before trimming, so a trailing line
// feed is refused, not trimmed away); then trimmed of Unicode white space and
// 1 to 8,192 bytes and at most 2,000 characters. label ("ignition", "input")
// fills the two refusals.
Result<std::string> validate_trusted_text(std::string_view text, std::string_view label);

// The object holds exactly the listed keys, no more and no fewer.
Result<void> check_envelope_keys(const nlohmann::json& interaction, std::span<const std::string_view> keys);

// The revision of a page: SHA-256 over its bytes as 64 lowercase hexadecimal
// digits. Nothing is normalised first, so any changed byte changes it.
std::string hash_page_revision(std::string_view page);

// Appends an applied id to the recent interactions, keeping the newest 100.
// No id, or one outside 1 to 256 bytes, leaves them as they were. Duplicates
// are the caller's to refuse before the turn begins.
void remember_interaction_id(PersistedSettings& settings, std::optional<std::string_view> interaction_id);

}  // namespace vantrel
