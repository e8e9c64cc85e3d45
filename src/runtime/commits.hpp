#pragma once

#include <string_view>

#include "base/result.hpp"
#include "runtime/engine_runtime.hpp"
#include "state/settings.hpp"

// Every change of the world a command makes is committed together with the
// settings that go with it, as one unit: the page of a finished turn with the
// settings that remember it, the title page of a reset with emptied recent
// interactions, bootstrap's reconciled view with the settings as they stand.
// When either part fails both are undone. These run synchronously on the
// caller's thread; the callers hold the turn permit (a turn's commit also the
// persistence gate), and nothing here takes a lock of EngineState, raises a
// wall or changes EngineState: the caller decides what a failure means.
namespace vantrel {

inline constexpr std::string_view WORLD_CHANGED =
    "The current world changed before this turn finished; retry from the latest page";

// World/index.html and the program's own copy (its contract folder's
// index.html) must both still be base_page byte for byte, else WORLD_CHANGED.
// The read error of either, or the contract's error, is returned as it is.
// Writes nothing.
Result<void> check_base_page_current(const EngineRuntime& runtime, std::string_view program,
                                     std::string_view base_page);

// Commits page as the world page and the program's view (commit_generated_page)
// together with settings. What the disk holds when this returns:
//   - success: the page in both files, the settings in settings.json, no snapshots;
//   - a failed read of the previous settings or a refused commit: nothing written;
//   - a failed settings write: settings.json with its previous bytes (put
//     back, or removed when there were none, only when the failed write had
//     replaced it) and both pages as they were; the settings error,
//     or, when a rollback failed too, the LocalState error of its text
//     followed by "; settings rollback also failed: {error}" and/or
//     "; index rollback also failed: {error}";
//   - a failed finish of the commit (it rolls the pages back itself): the
//     settings file restored and the finish's error returned, or, when the
//     restore fails, the LocalState error "{error}; settings rollback after
//     chronology cleanup failure also failed: {restore error}".
Result<void> commit_page_with_settings(const EngineRuntime& runtime, std::string_view program,
                                       std::string_view page, std::string_view source,
                                       const PersistedSettings& settings);

// The same with commit_world_page: only World/index.html and its snapshots,
// not the program's view. Bootstrap's reconcile ("reconcile-engine-view").
Result<void> commit_view_with_settings(const EngineRuntime& runtime, std::string_view page,
                                       std::string_view source, const PersistedSettings& settings);

}  // namespace vantrel
