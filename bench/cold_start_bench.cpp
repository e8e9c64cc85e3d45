// The desktop program under Xvfb against a bare WebKitGTK window, launched
// in pairs so that both see the same load on the machine; every pair is
// reported, then the medians.
//
// Cold start: from starting the program to the shell page loaded and its
// `bootstrap` answered (the stub handlers stand in for the runtime and
// announce the moment they answer; the page sends bootstrap once it has loaded
// and checked its identity mark), against the bare window loading a static
// page. The figure to watch is the median of shell_over_bare_ms.
//
// Idle (a build with the test seams): the CPU time of the program's whole
// process tree over 10 s of rest, from 5 s after its bootstrap answer, in
// percent of one core, against a bare window showing the same page, with the
// frame bridge, as a frame holds it: the title page, a world page (the world
// contract's example ignition), or, behind a connection wall, a static page
// (the wall is all the user sees). The bare window draws with WebKitGTK's
// defaults. Where a page is in view a third launch, a bare window holding that
// page in one sandboxed frame and drawing as the program draws on this
// machine, tells what the shell adds to the frame and its page, and a fourth,
// the bare window showing its blank static page, is the floor a page at rest
// is held to (bare_blank_pct; behind a wall it is the bare window's own
// launch). The figures to watch are the medians of program_over_bare_points,
// program_over_framed_points and program_over_blank_points. These store the
// gateway key, so run them with a private credential store:
//
//     bash tests/keyring/with_private_keyring.sh build/bench/bench_cold_start --benchmark_filter=Idle
//
// Each scene runs 5 rounds, --benchmark_repetitions=N runs N (a round of a
// scene with its page in view takes over a minute).
//
// The benchmark starts an Xvfb of its own on a free display from :100 up
// (--display=N takes display N instead). Every launch gets fresh home, XDG,
// runtime and state folders, so no run warms the next one through files of
// ours.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VANTREL_ENGINE_APP
#include "base/app_error.hpp"
#include "gateway/gateway_key.hpp"
#include "seed/seed.hpp"
#include "state/state_gate.hpp"
#include "support/chat_answers.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"
#include "world_page/title_page.hpp"
#endif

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

// The display given by --display=N, else 0 (pick a free one).
int requested_display = 0;

// Xvfb on the requested display, else on the first display from :100 up that
// is free: a high number, so that it meets no test display or desktop (those
// take the lowest free one). Xvfb reports the number once it serves, and
// exits when the number is taken meanwhile; then the next one is tried.
class Display {
public:
    Display() {
        const int first = requested_display > 0 ? requested_display : 100;
        const int last = requested_display > 0 ? requested_display : 199;
        for (int number = first; number <= last && name_.empty(); ++number) {
            const std::string digits = std::to_string(number);
            const std::string socket = std::string("/tmp/.X11-unix/X").append(digits);
            const std::string lock = std::string("/tmp/.X").append(digits).append("-lock");
            if (requested_display == 0 &&
                (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0))
                continue;
            start(number);
        }
        if (name_.empty()) throw std::runtime_error("Xvfb found no free display");
    }
    ~Display() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    void start(int number) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end must survive into Xvfb, which reports its display on it.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        std::string display(":");
        display += std::to_string(number);
        const char* argv[] = {"/usr/bin/Xvfb", display.c_str(), "-displayfd", "3",    "-screen", "0",
                              "1600x1000x24",  "-nolisten",     "tcp",        nullptr};
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        if (failed) {
            close(pipe_fds[0]);
            throw std::runtime_error("could not start Xvfb");
        }
        char buffer[32] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1 && !std::strchr(buffer, '\n')) {
            const ssize_t got = read(pipe_fds[0], buffer + used, sizeof buffer - 1 - used);
            if (got <= 0) break;
            used += static_cast<std::size_t>(got);
        }
        close(pipe_fds[0]);
        if (!std::strchr(buffer, '\n')) {
            // The display was taken: Xvfb has given up.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
        name_.assign(":").append(buffer, std::strcspn(buffer, "\n"));
    }

    pid_t pid_ = -1;
    std::string name_;
};

Display& display() {
    static Display instance;
    return instance;
}

// A folder of its own for one launch, removed with everything in it.
class LaunchRoot {
public:
    LaunchRoot() {
        char root_template[] = "/tmp/vantrel-bench.XXXXXX";
        if (!mkdtemp(root_template)) throw std::runtime_error("mkdtemp failed");
        path_ = root_template;
    }
    ~LaunchRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    LaunchRoot(const LaunchRoot&) = delete;
    LaunchRoot& operator=(const LaunchRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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

// The webview's helpers end a moment after the program; give them that
// moment before the next launch.
void after_launch() { usleep(300000); }

// Seconds from starting `program` in fresh folders to its `ready_line`.
double cold_start_seconds(const std::string& program, const std::string& ready_line,
                          const std::vector<std::string>& extra_env = {}) {
    const LaunchRoot root;
    std::vector<std::string> env = launch_environment(root.path());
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
    after_launch();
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
    ->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

// Rest after the first page, then the measured rest.
constexpr auto IDLE_SETTLE = std::chrono::seconds(5);
constexpr auto IDLE_MEASURED = std::chrono::seconds(10);

// User and system CPU time, in clock ticks, of `root` and every process below
// it (a process that ends meanwhile takes its time with it).
long process_tree_ticks(pid_t root) {
    std::map<pid_t, std::pair<pid_t, long>> processes;  // pid: parent, ticks
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        // After the command's closing parenthesis: state, parent, ... utime (12th), stime (13th).
        const std::size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        std::vector<std::string> fields;
        std::size_t at = after_name + 2;
        while (at < stat.size() && fields.size() < 13) {
            const std::size_t end = std::min(stat.find(' ', at), stat.size());
            fields.push_back(stat.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 13) continue;
        processes[std::stoi(name)] = {std::stoi(fields[1]), std::stol(fields[11]) + std::stol(fields[12])};
    }
    long ticks = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (const auto found = processes.find(pid); found != processes.end()) ticks += found->second.second;
        for (const auto& [child, entry] : processes)
            if (entry.first == pid) pending.push_back(child);
    }
    return ticks;
}

// Percent of one core used by `program` and its processes over the measured
// rest, counted from `ready_line` plus the settle time; -1 when it never got ready.
double idle_cpu_percent(const std::vector<std::string>& argv, const std::string& ready_line,
                        const std::vector<std::string>& env) {
    Child child = spawn_with_output(argv, env);
    double percent = -1;
    try {
        wait_for_line(child, ready_line, std::chrono::seconds(60));
        std::this_thread::sleep_for(IDLE_SETTLE);
        const long before = process_tree_ticks(child.pid);
        const auto started = Clock::now();
        std::this_thread::sleep_for(IDLE_MEASURED);
        const long used = process_tree_ticks(child.pid) - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        percent = 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), error.what());
    }
    end_child(child);
    after_launch();
    return percent;
}

// What the program rests on: its page, and the gateway it finds.
struct IdleScene {
    enum class Page { Title, World } page;
    bool key_stored;
    std::uint16_t gateway_status;  // every request's answer: 200 the connection check's reply
    bool page_in_view;             // else a wall hides it, and the bare window shows its static page
};

// The world contract's example ignition, as stored.
std::string example_world_page() {
    const std::string_view contract = vantrel::SEED_CONTEXT_TEXT;
    constexpr std::string_view BEGIN = "BEGIN EXAMPLE PAGE: IGNITION\n";
    const std::size_t from = contract.find(BEGIN);
    const std::size_t to = contract.find("END EXAMPLE PAGE: IGNITION\n");
    if (from == std::string_view::npos || to == std::string_view::npos || to < from)
        throw std::runtime_error("the world contract has no example ignition");
    std::string page(contract.substr(from + BEGIN.size(), to - from - BEGIN.size()));
    while (!page.empty() && std::isspace(static_cast<unsigned char>(page.back()))) page.pop_back();
    return page;
}

// The page as a world frame holds it: with the frame bridge and a transport
// token, so the bridge boots on a world page too.
std::string page_with_bridge(const std::string& page) {
    auto display = vantrel::assemble_display_page(page, vantrel::FRAME_BRIDGE_SCRIPT);
    if (!display.ok()) throw std::runtime_error(vantrel::render_app_error(display.error()));
    std::string framed = std::move(display).value();
    constexpr std::string_view SCRIPT = "<script data-vantrel-transport>";
    const std::size_t at = framed.find(SCRIPT);
    if (at == std::string::npos) throw std::runtime_error("the display page has no bridge");
    framed.replace(at, SCRIPT.size(),
                   "<script data-vantrel-transport data-vantrel-token=\"" + std::string(48, 'a') + "\">");
    return framed;
}

// A page of nothing but one sandboxed frame over the window holding `page`,
// as the shell holds a world page: what hosting a page in a frame costs by
// itself, without anything of the shell.
std::string page_in_frame(const std::string& page) {
    std::string escaped;
    for (const char c : page) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return "<!doctype html><html><head><style>html,body{margin:0;height:100%;overflow:hidden}"
           "iframe{display:block;width:100%;height:100%;border:0}</style></head><body>"
           "<iframe sandbox=\"allow-scripts\" srcdoc=\"" +
           escaped + "\"></iframe></body></html>";
}

// A state folder whose world is `page`, as a program that ran it leaves it.
void store_world(const fs::path& state_dir, const std::string& page) {
    auto fail = [](const vantrel::AppError& error) {
        throw std::runtime_error(vantrel::render_app_error(error));
    };
    fs::create_directories(state_dir);
    const auto reader_build = vantrel::compiled_reader_build();
    if (!reader_build.ok()) fail(reader_build.error());
    const vantrel::StateGate gate{state_dir / "state-metadata.json", *reader_build};
    if (auto made = vantrel::ensure_state_metadata(gate); !made.ok()) fail(made.error());
    if (auto recorded = vantrel::record_state_compatibility(gate); !recorded.ok()) fail(recorded.error());
    auto folder = vantrel::open_world_folder(state_dir / "World", gate);
    if (!folder.ok()) fail(folder.error());
    const fs::path program = folder->root / vantrel::ENGINE_PROGRAM_NAME;
    for (const auto& [path, bytes] : {std::pair<fs::path, std::string_view>{folder->index, page},
                                      {program / "index.html", page},
                                      {program / "context.txt", vantrel::SEED_CONTEXT_TEXT}})
        if (auto written = vantrel::write_world_file(*folder, path, bytes); !written.ok())
            fail(written.error());
}

// The bare window's launch: its static page, or `page` in a file of its own.
double bare_window_idle_percent(const std::optional<std::string>& page, bool draw_as_program = false) {
    const LaunchRoot root;
    std::vector<std::string> argv{VANTREL_BARE_WEBVIEW};
    if (draw_as_program) argv.emplace_back("--draw-as-program");
    if (page) {
        const fs::path file = root.path() / "page.html";
        std::ofstream(file, std::ios::binary) << *page;
        argv.push_back(file.string());
    }
    return idle_cpu_percent(argv, "loaded", launch_environment(root.path()));
}

// One round per iteration, its launches in an order that turns from round to
// round: the bare window showing the scene's page (or its static page), and
// for scenes with a page in view the same page held in a frame and the bare
// window showing its blank static page; and the engine resting on the scene.
void idle_against_bare_window(benchmark::State& state, const IdleScene& scene) {
    vantrel::testing::ScopedEnvironment environment;
    environment.without_proxies();
    const auto gateway = vantrel::testing::GatewayDouble::start();
    gateway->set_fallback(
        scene.gateway_status == 200
            ? vantrel::testing::chat_answer_with_content("VANTREL_READY")
            : vantrel::testing::ScriptedAnswer::json(scene.gateway_status,
                                                     R"({"error":{"message":"refused by the double"}})"));
    const auto key = scene.key_stored ? vantrel::save_gateway_key("vck_bench_key_7Lm2Xp9Rt4Wv8N")
                                      : vantrel::delete_gateway_key();
    if (!key.ok()) {
        state.SkipWithError(
            ("the key store (run it with a private keyring): " + vantrel::render_app_error(key.error()))
                .c_str());
        return;
    }
    const std::string page =
        scene.page == IdleScene::Page::World ? example_world_page() : std::string(vantrel::TITLE_PAGE_HTML);
    const std::string shown = page_with_bridge(page);
    const auto program_idle_percent = [&] {
        const LaunchRoot root;
        if (scene.page == IdleScene::Page::World) store_world(root.path() / "state" / "state-v2", page);
        std::vector<std::string> env = launch_environment(root.path());
        env.push_back("VANTREL_ENGINE_TEST_ANNOUNCE=1");
        env.push_back("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN=" + gateway->origin());
        return idle_cpu_percent({VANTREL_ENGINE_APP}, "engine: bootstrap answered", env);
    };
    const int launches = scene.page_in_view ? 4 : 2;
    static int first_launch = 0;
    for (auto _ : state) {
        double program = -1;
        double bare = -1;
        double framed = -1;
        double blank = -1;
        for (int launch = 0; launch < launches; ++launch) {
            switch ((first_launch + launch) % launches) {
                case 0:
                    program = program_idle_percent();
                    break;
                case 1:
                    bare = bare_window_idle_percent(scene.page_in_view ? std::optional(shown) : std::nullopt);
                    break;
                case 2:
                    framed = bare_window_idle_percent(page_in_frame(shown), true);
                    break;
                default:
                    blank = bare_window_idle_percent(std::nullopt);
                    break;
            }
        }
        first_launch = (first_launch + 1) % launches;
        // Behind a wall the bare window's launch already shows its blank page.
        if (!scene.page_in_view) blank = bare;
        if (program < 0 || bare < 0 || blank < 0 || (scene.page_in_view && framed < 0)) {
            state.SkipWithError("a program did not get ready");
            break;
        }
        state.SetIterationTime(program / 100.0);
        state.counters["program_pct"] = program;
        state.counters["bare_window_pct"] = bare;
        state.counters["program_over_bare_points"] = program - bare;
        state.counters["bare_blank_pct"] = blank;
        state.counters["program_over_blank_points"] = program - blank;
        if (scene.page_in_view) {
            state.counters["bare_framed_pct"] = framed;
            state.counters["program_over_framed_points"] = program - framed;
        }
        double load = 0;
        if (std::ifstream loadavg("/proc/loadavg"); loadavg >> load) state.counters["load_1min"] = load;
    }
    (void)vantrel::delete_gateway_key();
}

void BM_IdleTitlePage(benchmark::State& state) {
    idle_against_bare_window(state, {IdleScene::Page::Title, true, 200, true});
}
void BM_IdleWorldPage(benchmark::State& state) {
    idle_against_bare_window(state, {IdleScene::Page::World, true, 200, true});
}
// No key stored: the key form over the title page.
void BM_IdleKeyWallOverTitlePage(benchmark::State& state) {
    idle_against_bare_window(state, {IdleScene::Page::Title, false, 200, false});
}
// The gateway refuses for want of credits: the recovery actions over the page.
void BM_IdleGatewayWallOverTitlePage(benchmark::State& state) {
    idle_against_bare_window(state, {IdleScene::Page::Title, true, 402, false});
}
void BM_IdleGatewayWallOverWorldPage(benchmark::State& state) {
    idle_against_bare_window(state, {IdleScene::Page::World, true, 402, false});
}

// The time shown is the program's CPU milliseconds per second of rest. The
// number of rounds is --benchmark_repetitions (5 unless given).
#define VANTREL_IDLE_BENCHMARK(name) \
    BENCHMARK(name)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
VANTREL_IDLE_BENCHMARK(BM_IdleTitlePage);
VANTREL_IDLE_BENCHMARK(BM_IdleWorldPage);
VANTREL_IDLE_BENCHMARK(BM_IdleKeyWallOverTitlePage);
VANTREL_IDLE_BENCHMARK(BM_IdleGatewayWallOverTitlePage);
VANTREL_IDLE_BENCHMARK(BM_IdleGatewayWallOverWorldPage);
#endif

}  // namespace

int main(int argc, char** argv) {
    // --display=N is ours; Google Benchmark refuses flags it does not know.
    // The idle rounds take half a minute each: 5 unless the caller says.
    std::vector<char*> arguments{argv[0]};
    bool repetitions_given = false;
    static char default_repetitions[] = "--benchmark_repetitions=5";
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view FLAG = "--display=";
        const std::string_view argument = argv[i];
        if (argument.starts_with(FLAG)) {
            std::string number(argument.substr(FLAG.size()));
            if (!number.empty() && number.front() == ':') number.erase(0, 1);
            requested_display = std::atoi(number.c_str());
            if (requested_display <= 0) {
                std::fprintf(stderr, "bench_cold_start: --display takes a display number above 0\n");
                return 2;
            }
        } else {
            repetitions_given = repetitions_given || argument.starts_with("--benchmark_repetitions");
            arguments.push_back(argv[i]);
        }
    }
    if (!repetitions_given) arguments.push_back(default_repetitions);
    arguments.push_back(nullptr);
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
