#include "lib/application.hpp"

// The engine runtime is not built yet: start-up says so through the start-up
// failure dialog instead of pretending to start.
int main(int argc, char** argv) {
    vantrel::run_application(argc, argv, []() -> vantrel::Result<std::unique_ptr<vantrel::CommandHandlers>> {
        return vantrel::new_message_error("Vantrel Engine's engine runtime has not been built yet.");
    });
}
