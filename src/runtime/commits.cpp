#include "runtime/commits.hpp"

#include <optional>
#include <string>
#include <utility>

#include "world_files/engine_contract.hpp"
#include "world_files/world_commit.hpp"
#include "world_files/world_folder.hpp"

namespace vantrel {

namespace {

// The LocalState error of a failure followed by the failures of its rollbacks.
class JoinedFailure {
public:
    explicit JoinedFailure(const AppError& first) { format_app_error(first, text_); }
    void also(std::string_view joiner, const AppError& error) {
        text_ += joiner;
        format_app_error(error, text_);
    }
    AppError error() && { return AppError::local_state(std::move(text_)); }

private:
    std::string text_;
};

// What the disk holds if this stops after each step:
//   1. the previous settings read: nothing written;
//   2. the world commit made: both pages (or the view) new, their snapshots
//      in the chronology folder, settings.json as it was;
//   3. the settings written: the new settings as well;
//   4. the commit finished: the snapshots erased, the commit final.
// A failure after step 2 puts the pages back, and settings.json when the
// settings write had replaced it.
template <typename MakeCommit>
Result<void> commit_with_settings(const EngineRuntime& runtime, const PersistedSettings& settings,
                                  MakeCommit&& make_commit) {
    TRY(const std::optional<std::string> previous, read_settings_for_rollback(runtime.settings_path));
    TRY(WorldCommit commit, make_commit());

    bool replaced = false;
    auto written = write_settings(runtime.settings_path, runtime.state_gate, settings, replaced);
    if (written.ok()) {
        // A failed finish has rolled the pages back itself.
        auto finished = finish_world_commit(std::move(commit));
        if (finished.ok()) return success();
        const auto restored = restore_settings_file(runtime.settings_path, runtime.state_gate, previous);
        if (restored.ok()) return finished;
        JoinedFailure failure(finished.error());
        failure.also("; settings rollback after chronology cleanup failure also failed: ", restored.error());
        return std::move(failure).error();
    }

    // Only a settings file the failed write replaced is put back.
    Result<void> restored = success();
    if (replaced) restored = restore_settings_file(runtime.settings_path, runtime.state_gate, previous);
    const auto rolled_back = roll_back_world_commit(commit);
    if (rolled_back.ok()) commit.armed = false;
    // Still armed only when the rollback failed: the disposal tries once more.
    drop_world_commit(commit);
    if (restored.ok() && rolled_back.ok()) return written;
    JoinedFailure failure(written.error());
    if (!restored.ok()) failure.also(SETTINGS_ROLLBACK_JOINER, restored.error());
    if (!rolled_back.ok()) failure.also("; index rollback also failed: ", rolled_back.error());
    return std::move(failure).error();
}

}  // namespace

Result<void> check_base_page_current(const EngineRuntime& runtime, std::string_view program,
                                     std::string_view base_page) {
    TRY(const std::string stored, read_world_index(runtime.world_folder));
    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, program));
    if (stored != base_page || contract.page != base_page) return new_message_error(WORLD_CHANGED);
    return success();
}

Result<void> commit_page_with_settings(const EngineRuntime& runtime, std::string_view program,
                                       std::string_view page, std::string_view source,
                                       const PersistedSettings& settings) {
    return commit_with_settings(runtime, settings, [&] {
        return commit_generated_page(runtime.world_folder, program, page, source);
    });
}

Result<void> commit_view_with_settings(const EngineRuntime& runtime, std::string_view page,
                                       std::string_view source, const PersistedSettings& settings) {
    return commit_with_settings(runtime, settings,
                                [&] { return commit_world_page(runtime.world_folder, page, source); });
}

}  // namespace vantrel
