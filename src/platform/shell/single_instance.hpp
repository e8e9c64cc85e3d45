#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel {

// What a launch hands to the copy of the program that is already running.
struct LaunchRequest {
    std::vector<std::string> arguments;
    std::string working_folder;

    friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// The per-user lock that keeps a second copy of the program from running: a
// lock file held with flock(2) for the life of the process and a Unix socket
// beside it through which later launches reach the running copy. Both live in
// the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder of this
// user in the temporary folder). Copies with different runtime folders do not
// see each other here; the state root's own lock (state/state_lock.hpp) stops
// the later one at start-up when both would use one state root.
class SingleInstance {
public:
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    // Claims the lock named after `identifier`. The first copy gets the held
    // lock. A later copy hands `launch` to the running one, waits until it has
    // been read, and gets nothing back: it is then to exit.
    static Result<std::optional<SingleInstance>> claim(std::string_view identifier,
                                                       const LaunchRequest& launch);

    // Calls on_launch on the main loop for every later launch, once its request
    // has been read in full. Requests from other users are dropped unread.
    void listen(std::function<void(LaunchRequest)> on_launch);

private:
    struct Listener;
    SingleInstance(int lock_fd, int socket_fd);

    int lock_fd_ = -1;
    int socket_fd_ = -1;
    std::unique_ptr<Listener> listener_;
};

// The folder that holds the lock: $XDG_RUNTIME_DIR when it is set, else
// "vantrel-engine-{uid}" in $TMPDIR (or /tmp), created private (0700) when
// missing and refused when it is a link, not this user's or open to others.
Result<std::filesystem::path> single_instance_folder();

}  // namespace vantrel
