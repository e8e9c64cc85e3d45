#include "lib/application.hpp"
#include "lib/runtime_commands.hpp"

// Start-up builds the engine runtime before the shell page is loaded; its
// failure is shown in the start-up failure dialog.
int main(int argc, char** argv) { vantrel::run_application(argc, argv, vantrel::start_engine_runtime); }
