#include "lib/application.hpp"
#include "lib/runtime_commands.hpp"
#include "platform/process_memory.hpp"

// Start-up builds the engine runtime before the shell page is loaded; its
// failure is shown in the start-up failure dialog.
int main(int argc, char** argv) {
    // Before any thread of ours runs: each turn's checks build and drop
    // megabytes of tables, cheaper kept than mapped afresh.
    vantrel::keep_freed_memory_for_reuse();
    vantrel::run_application(argc, argv, vantrel::start_engine_runtime);
}
