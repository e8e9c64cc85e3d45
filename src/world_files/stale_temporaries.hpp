#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "world_files/world_folder.hpp"

// What interrupted writes leave behind. An atomic write that a killed process
// or a lost power supply interrupts leaves its temporary file beside the
// target (atomic_write.hpp), holding part or all of bytes that never took the
// target's place; nothing else ever removes it. Start-up removes them.
namespace vantrel {

// Start-up, once the state root's lock is held (so no write of another
// process is in progress) and the world folder is open: removes, in the
// folders local state writes whole files to (state_dir, the world folder, its
// VantrelEngine, chronology and runtime/seed-backups folders), every regular
// file whose name is_temporary_file_name accepts, each removal behind the
// folder's gate. Nothing else is touched: no other name, no folder, no link
// (never followed, neither in a folder's place nor as an entry), and nothing
// below the folders named. Returns how many files were removed.
//
// It is housekeeping: a folder that is missing, is a link or cannot be
// listed, and an entry that cannot be inspected or removed, are left for the
// next start. Only the gate's refusal is returned, at once.
Result<std::uint64_t> remove_stale_temporaries(const std::filesystem::path& state_dir,
                                               const WorldFolder& world);

}  // namespace vantrel
