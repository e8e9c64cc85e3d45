#include "state/diagnostics_log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/file_paths.hpp"
#include "platform/files.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Where the log goes and which gate guards it, fixed by the first
// open_diagnostics_log of the process.
struct DiagnosticsSink {
    // None when the settings path had no parent folder: then nothing is logged.
    std::optional<fs::path> log_path;
    StateGate gate;
};

// Published once, read by every logging thread without a lock. The sink is
// never freed: threads may still log while the process ends.
std::atomic<const DiagnosticsSink*> opened_sink{nullptr};
std::once_flag sink_opened;

// The process-wide lock of the log. It guards rotation and append, so that
// lines never interleave and a rotation never races an append. It is the
// innermost lock: callers may hold their own (the runtime's state lock, the
// persistence gate) while logging, and nothing else is taken under it.
std::mutex log_lock;

bool state_writable(const StateGate& gate) { return ensure_state_writable(gate).ok(); }

// The gate is asked before every step that changes the disk, since the
// record may change between them; any failure drops the event.
void append_line(const DiagnosticsSink& sink, std::string_view line) {
    const fs::path& log = *sink.log_path;
    const std::lock_guard guard(log_lock);
    if (!state_writable(sink.gate)) return;
    // The state folder, made when missing, is opened once for the rotation
    // and the append: a folder that cannot be opened, or is a link, drops the event.
    const auto folder = parent_folder(log);
    if (!folder) return;
    const auto state_folder = open_state_folder(*folder, MissingFolders::Create);
    if (!state_folder.ok()) return;
    // Rotation is decided before the append, so a log may outgrow the bound
    // by the lines appended since the last check.
    const auto status = state_folder->entry_status(DIAGNOSTICS_LOG_NAME, Links::Follow);
    if (status.ok() && status->size > DIAGNOSTICS_LOG_ROTATION_BYTES) {
        if (!state_writable(sink.gate)) return;
        (void)replace_file(*state_folder, DIAGNOSTICS_LOG_NAME, ROTATED_DIAGNOSTICS_LOG_NAME);
    }
    if (!state_writable(sink.gate)) return;
    // Opened without following a link and only as a regular file: the log
    // never writes through a link or into a FIFO or device.
    auto file = state_folder->open_for_append(DIAGNOSTICS_LOG_NAME);
    if (!file.ok()) return;
    (void)file->write_all(line);
    (void)file->close();
}

}  // namespace

std::string format_diagnostic_event(const DiagnosticEvent& event) {
    // nlohmann::json keeps object members in a std::map ordered by
    // std::string's comparison, which is byte order, at every depth.
    nlohmann::json line = event.detail.is_object() ? event.detail : nlohmann::json{{"detail", event.detail}};
    line["event"] = event.event;
    line["at"] = format_rfc3339_utc(event.at, UtcSuffix::NumericOffset);
    // File names on Linux are bytes and may reach a detail unchanged.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void open_diagnostics_log(const fs::path& settings_path, const StateGate& gate) noexcept {
    try {
        std::call_once(sink_opened, [&] {
            auto sink = std::make_unique<DiagnosticsSink>();
            sink->gate = gate;
            if (const auto folder = parent_folder(settings_path)) {
                sink->log_path = *folder / DIAGNOSTICS_LOG_NAME;
            }
            opened_sink.store(sink.release(), std::memory_order_release);
        });
    } catch (...) {
        // Out of memory: the log stays closed and a later call may try again.
    }
}

void log_diagnostic_event(std::string_view event, const nlohmann::json& detail) noexcept {
    try {
        log_diagnostic_event(DiagnosticEvent{std::string(event), detail, utc_now()});
    } catch (...) {
        // Copying the event ran out of memory; the event is dropped.
    }
}

void log_diagnostic_event(const DiagnosticEvent& event) noexcept {
    try {
        const std::string line = format_diagnostic_event(event);
        const DiagnosticsSink* sink = opened_sink.load(std::memory_order_acquire);
        if (sink == nullptr || !sink->log_path) return;
        append_line(*sink, line);
    } catch (...) {
        // Nothing may reach the caller: an allocation or the lock failed.
    }
}

}  // namespace vantrel
