// What the main window's background costs while idle on Home, on an X server
// of the bench's own (Xvfb: software GL, as on a machine without a GPU): the
// program runs on a fresh data folder with the default settings, then with the
// background animation switched off (ui.background_animation = false), in
// turns; each run measures the processor time of its web process (WebKit's
// WebKitWebProcess and its children) over the measured seconds once the page
// has settled. Prints each run, the medians and their difference in per cent
// of one core. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_aurora_bench [RUNS [SECONDS]]      (3 and 10)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "platform/process.h"
#include "support/web_processes.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
// After "ready": the page loads its settings and the background decides.
constexpr auto kSettle = std::chrono::seconds(5);

// A fresh home, data, config, cache and runtime folder for one run, set in the
// environment the program inherits, with the settings file of a user past the
// first run and this version's notes.
fs::path fresh_home(const fs::path& root, int run, bool animated) {
    const fs::path home = root / ("run" + std::to_string(run));
    for (const char* sub : {"home", "data/Velmora", "config", "cache", "runtime"}) fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    nlohmann::json ui{{"notes_seen", VELMORA_VERSION_LINE}};
    if (!animated) ui["background_animation"] = false;
    std::ofstream(home / "data" / "Velmora" / "config.json")
            << nlohmann::json{{"onboarding", {{"completed", true}}}, {"ui", ui}}.dump();
    return home;
}

bool log_says_ready(const fs::path& log) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("интерфейс готов за") != std::string::npos;
}

// The web process's share of one core, in per cent, over `seconds` once settled.
std::optional<double> measure_run(const fs::path& home, int seconds) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/dbus-run-session";
    launch.args = {"--", VELMORA_EXE};
    auto child = platform::spawn_child(launch);
    if (!child) return std::nullopt;
    const fs::path log = home / "data" / "Velmora" / "logs" / "app.log";
    bool ready = false;
    for (const auto end = Clock::now() + kPatience; !ready && Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = log_says_ready(log);
    }
    std::optional<double> percent;
    if (ready) {
        std::this_thread::sleep_for(kSettle);
        const double before = testsupport::web_process_cpu_seconds(static_cast<pid_t>(child->pid));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double spent = testsupport::web_process_cpu_seconds(static_cast<pid_t>(child->pid)) - before;
        percent = spent * 100 / seconds;
    }
    platform::kill_child(child->pid);
    (void)platform::wait_child(child->pid);
    return percent;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (runs <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: velmora_aurora_bench [RUNS [SECONDS]]  (3 and 10)\n");
        return 2;
    }
    auto server = bench::XServer::start();
    if (!server) {
        std::fprintf(stderr, "Xvfb: %s\n", server.error().c_str());
        return 1;
    }

    char tmpl[] = "/tmp/velmora-aurora-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::vector<double> on, off;
    int failures = 0;
    for (int run = 0; run < 2 * runs; ++run) {
        // Turns alternate, and every other pair starts with the animation off.
        const bool animated = (run % 2 == 0) == (run / 2 % 2 == 0);
        const auto percent = measure_run(fresh_home(root, run, animated), seconds);
        const char* side = animated ? "default (animation on)" : "animation off";
        if (!percent) {
            std::printf("run %d, %s: the program did not report ready\n", run + 1, side);
            ++failures;
            continue;
        }
        std::printf("run %d, %s: web process %.1f %% of one core\n", run + 1, side, *percent);
        std::fflush(stdout);
        (animated ? on : off).push_back(*percent);
    }
    if (!on.empty() && !off.empty()) {
        std::printf(
                "median: default %.1f %%, animation off %.1f %%, difference %+.1f %% of one core (target within 5)\n",
                bench::median(on), bench::median(off), bench::median(on) - bench::median(off));
    }
    server->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures == 0 ? 0 : 1;
}
