#pragma once

// How the process keeps memory it has freed. A turn's page check builds and
// drops a few MiB of tree and token tables (tens of MiB for the largest
// pages); memory handed back to the system after each check must be mapped
// again, one page fault per 4 KiB, by the next check, and on a virtual machine
// those faults can cost more than the check's own work.
namespace vantrel {

// Keeps freed blocks of up to 32 MiB in the process for reuse, and up to
// 64 MiB of free memory before any is handed back. Called once at start,
// before any thread of ours runs.
void keep_freed_memory_for_reuse();

}  // namespace vantrel
