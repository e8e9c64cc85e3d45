#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/result.hpp"

// Kill tests: child programs that change files over and over until they are
// killed at random moments, so a test can look at what a killed process
// leaves behind. A child writes one byte to its standard output once its first
// change is complete, and only then is it killed.
//
// Kill tests prove atomicity against process death, not power loss: a killed
// process leaves the kernel's page cache behind, so they cannot show what a
// power cut would leave. The fsyncs are what cover power loss.
namespace vantrel::testing {

struct KilledChild {
    pid_t pid = -1;
    int ready = -1;  // readable once the first change is complete
    bool started = false;
    std::optional<std::chrono::steady_clock::time_point> kill_at = std::nullopt;
    bool killed = false;
};

// Starts arguments[0] with the rest as its arguments, its standard output a
// pipe to the test; pid is -1 when it cannot be started.
inline KilledChild start_killed_child(std::vector<std::string> arguments) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        return {};
    }
    return {pid, ready[0]};
}

// Forks a child that runs body(ready), with ready the write end of the pipe
// to the test, and ends with its result, never returning into the test: for
// a child that runs code of the test program itself, whose start then costs a
// fork, not a program start (a sanitized program takes a tenth of a second to
// start). pid is -1 when the fork failed.
template <typename Body>
KilledChild fork_killed_child(Body&& body) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Never outlive the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        ::_exit(body(ready[1]));
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return {};
    }
    return {pid, ready[0]};
}

// The longest random delay for kill_each_once_started that lands a kill
// anywhere in a child's loop: twice the median of five timed runs of one
// cycle, measured in the test process. cycle returns a Result; a failed run
// fails the test.
template <typename Cycle>
std::chrono::microseconds kill_window(Cycle&& cycle) {
    std::vector<double> cycle_us;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = cycle(i);
        EXPECT_TRUE(result.ok()) << "a timed cycle failed: " << render_app_error(result.error());
        cycle_us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(cycle_us.begin(), cycle_us.end());
    return std::chrono::microseconds(static_cast<long long>(2 * cycle_us[2]) + 1);
}

// Kills every child a random time (0 to longest_delay) after it reports its
// first change, so each is killed inside its loop at its own random step; a
// child that ends early is not started and killed at once.
inline void kill_each_once_started(std::vector<KilledChild>& children, std::mt19937& random,
                                   std::chrono::microseconds longest_delay) {
    using Clock = std::chrono::steady_clock;
    std::uniform_int_distribution<long long> delay_us(0, longest_delay.count());
    for (std::size_t alive = children.size(); alive > 0;) {
        std::vector<pollfd> waiting;
        std::optional<Clock::time_point> next_kill;
        for (const KilledChild& child : children) {
            if (!child.kill_at) waiting.push_back({child.ready, POLLIN, 0});
            if (child.kill_at && !child.killed && (!next_kill || *child.kill_at < *next_kill))
                next_kill = child.kill_at;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(Clock::duration::zero(), next_kill.value_or(Clock::now()) - Clock::now()));
        const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        ::ppoll(waiting.data(), waiting.size(), next_kill ? &timeout : nullptr, nullptr);
        for (std::size_t i = 0, w = 0; i < children.size(); ++i) {
            KilledChild& child = children[i];
            if (!child.kill_at && waiting[w++].revents != 0) {
                char byte = 0;
                child.started = ::read(child.ready, &byte, 1) == 1;
                ::close(child.ready);
                child.kill_at = Clock::now() + std::chrono::microseconds(delay_us(random));
            }
            if (child.kill_at && !child.killed && *child.kill_at <= Clock::now()) {
                ::kill(child.pid, SIGKILL);
                child.killed = true;
                --alive;
            }
        }
    }
}

// Waits for a child killed by kill_each_once_started; fails the test unless
// it made its first change and then died by the signal.
inline void expect_killed_after_start(const KilledChild& child) {
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(child.started) << "the child failed before its first change";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << WEXITSTATUS(status);
}

}  // namespace vantrel::testing
