#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "state/diagnostics_log.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::testing {

// The same client and double with the diagnostics log open in a temporary
// state folder. The log's path is set once per process, so build this only
// inside run_in_child_process.
class LoggedGateway {
public:
    LoggedGateway() {
        const StateGate gate = write_test_gate(state_dir_, stamped_state_record());
        open_diagnostics_log(state_dir_ / "settings.json", gate);
        environment_.without_proxies();
        environment_.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", server_->origin());
        auto built = build_gateway_client();
        EXPECT_TRUE(built.ok());
        if (built) client_ = std::move(built).value();
    }

    GatewayDouble& server() { return *server_; }
    const GatewayClient& client() const { return *client_; }

    // The whole log as it stands.
    std::string log() const {
        const auto path = state_dir_ / "vantrel-diagnostics.log";
        return std::filesystem::exists(path) ? read_test_file(path) : std::string();
    }

    // The lines logged since the previous call, each parsed.
    std::vector<nlohmann::json> new_log_lines() {
        const std::string whole = log();
        std::vector<nlohmann::json> lines;
        for (std::size_t start = read_; start < whole.size();) {
            const std::size_t end = whole.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "unterminated log line";
            if (end == std::string::npos) break;
            lines.push_back(nlohmann::json::parse(whole.substr(start, end - start)));
            start = end + 1;
        }
        read_ = whole.size();
        return lines;
    }

private:
    TempFolder temp_;
    std::filesystem::path state_dir_ = temp_ / "state-v2";
    ScopedEnvironment environment_;
    std::unique_ptr<GatewayDouble> server_ = GatewayDouble::start();
    std::optional<GatewayClient> client_;
    std::size_t read_ = 0;
};

// A line's members other than "event" and "at": what the caller logged.
inline nlohmann::json logged_detail(nlohmann::json line) {
    line.erase("event");
    line.erase("at");
    return line;
}

}  // namespace vantrel::testing
