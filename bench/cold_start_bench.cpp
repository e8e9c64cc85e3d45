// Cold start of the desktop shell under Xvfb: from starting the program to
// the shell page loaded and its `bootstrap` answered (the stub handlers stand
// in for the runtime and announce the moment they answer; the page sends
// bootstrap once it has loaded and checked its identity mark). The baseline,
// measured in the same run, is a bare WebKitGTK window loading a static page;
// the median of shell_over_bare_ms is the figure to watch.
//
// The benchmark starts an Xvfb of its own; every launch gets fresh home, XDG
// and runtime folders, so no run warms the next one through files of ours.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child spawn_with_output(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& variable : env) variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (failed) {
        close(pipe_fds[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }
    return {pid, pipe_fds[0]};
}

// Reads the child's output until a line equal to `line` arrives.
void wait_for_line(const Child& child, const std::string& line, std::chrono::seconds timeout) {
    std::string received;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t start = 0;
        for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1)
            if (received.compare(start, end - start, line) == 0) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error("timed out waiting for \"" + line + "\"");
        pollfd watch{child.output, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(child.output, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("the program ended before \"" + line + "\"");
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

void end_child(Child& child) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.output);
}

class Display {
public:
    Display() {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end must survive into Xvfb, which reports its display on it.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                              "1600x1000x24",  "-nolisten",  "tcp", nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("could not start Xvfb");
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1 && !std::strchr(buffer, '\n')) {
            const ssize_t got = read(pipe_fds[0], buffer + used, sizeof buffer - 1 - used);
            if (got <= 0) throw std::runtime_error("Xvfb did not report its display");
            used += static_cast<std::size_t>(got);
        }
        close(pipe_fds[0]);
        name_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
    }
    ~Display() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

Display& display() {
    static Display instance;
    return instance;
}

// The current environment with the display and fresh folders of one launch.
std::vector<std::string> launch_environment(const std::filesystem::path& root) {
    std::vector<std::string> env;
    const char* replaced[] = {
        "DISPLAY=",         "HOME=",          "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
        "XDG_RUNTIME_DIR=", "VANTREL_ENGINE_"};
    for (char** variable = environ; *variable; ++variable) {
        bool keep = true;
        for (const char* prefix : replaced)
            if (std::strncmp(*variable, prefix, std::strlen(prefix)) == 0) keep = false;
        if (keep) env.emplace_back(*variable);
    }
    env.push_back("DISPLAY=" + display().name());
    env.emplace_back("NO_AT_BRIDGE=1");
    for (const char* folder :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::filesystem::path path = root / folder;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        env.push_back(std::string(folder) + "=" + path.string());
    }
    env.push_back("VANTREL_ENGINE_STATE_DIR=" + (root / "state").string());
    env.push_back("VANTREL_ENGINE_HOME=" + (root / "state" / "World").string());
    return env;
}

// Seconds from starting `program` in fresh folders to its `ready_line`.
double cold_start_seconds(const std::string& program, const std::string& ready_line,
                          const std::vector<std::string>& extra_env = {}) {
    char root_template[] = "/tmp/vantrel-bench.XXXXXX";
    const std::filesystem::path root = mkdtemp(root_template);
    std::vector<std::string> env = launch_environment(root);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const auto started = Clock::now();
    Child child = spawn_with_output({program}, env);
    double seconds = -1;
    try {
        wait_for_line(child, ready_line, std::chrono::seconds(60));
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    }
    end_child(child);
    // The webview's helpers end a moment after the program; give them that
    // moment before the next launch, then clear the folders.
    usleep(300000);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return seconds;
}

// Each iteration starts the bare window and then the program, so both see the
// same load on the machine; the time is the program's, and the counters give
// the bare window's time and the program's excess over it.
void cold_start_against_bare_window(benchmark::State& state, const std::string& program,
                                    const std::string& ready_line,
                                    const std::vector<std::string>& extra_env) {
    for (auto _ : state) {
        const double bare = cold_start_seconds(VANTREL_BARE_WEBVIEW, "loaded");
        const double shell = cold_start_seconds(program, ready_line, extra_env);
        if (bare < 0 || shell < 0) {
            state.SkipWithError("a program did not get ready");
            break;
        }
        state.SetIterationTime(shell);
        state.counters["bare_window_ms"] = bare * 1000;
        state.counters["shell_over_bare_ms"] = (shell - bare) * 1000;
    }
}

void BM_ColdStartShellToBootstrapAnswered(benchmark::State& state) {
    cold_start_against_bare_window(state, VANTREL_STUB_APP, "stub: bootstrap answered", {});
}

BENCHMARK(BM_ColdStartShellToBootstrapAnswered)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

#ifdef VANTREL_ENGINE_APP
// The same with the engine itself answering: a first start, so its bootstrap
// also creates local state and merges the packaged seed. The key store is
// whatever session bus the benchmark runs in (none: the keychain wall).
void BM_ColdStartEngineToBootstrapAnswered(benchmark::State& state) {
    cold_start_against_bare_window(state, VANTREL_ENGINE_APP, "engine: bootstrap answered",
                                   {"VANTREL_ENGINE_TEST_ANNOUNCE=1"});
}

BENCHMARK(BM_ColdStartEngineToBootstrapAnswered)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
