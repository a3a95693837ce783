// Start of the program against WebKitGTK showing a static page, on an X
// server of the bench's own (Xvfb): each run starts the program on a fresh
// data folder and reads "интерфейс готов за N мс" from its log, then starts
// this bench as a bare WebKitGTK window whose static page reports its load the
// same way (milliseconds since its process started). The two take turns. Each
// side keeps one cache folder over all its runs, warmed by a first run that is
// not counted, as a user's compiled shaders and web caches outlive a start.
// With ENTRIES, a returning user's start is timed as well, without history and
// with that many entries in it, and the bench prints what the history adds. A
// program to run by hand, not a test:
//
//     build/<flavour>/velmora_start_bench [RUNS [ENTRIES]]      (5 and 0)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "bench_support.h"
#include "platform/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStaticPageFlag = "--static-page";
constexpr auto kPatience = std::chrono::seconds(60);

// The bare reference: one window, one static page, the time it finished loading.
int show_static_page() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::printf("%llu\n",
                                     static_cast<unsigned long long>(platform::ms_since_process_start().value_or(0)));
                         std::fflush(stdout);
                         gtk_main_quit();
                     }),
                     nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Velmora</title><h1>Velmora</h1>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// A fresh home, data, config and runtime folder for one run, with the given
// cache folder, set in the environment the children inherit; the data folder
// starts as a copy of `data` when one is given.
fs::path fresh_home(const fs::path& root, int run, const fs::path& cache, const fs::path& data = {}) {
    const fs::path home = root / ("run" + std::to_string(run));
    for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(home / sub);
    fs::create_directories(cache);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    if (!data.empty()) fs::copy(data, home / "data", fs::copy_options::recursive);
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return home;
}

// The data folder of a user past the first run who has read this version's
// notes, with `entries` transcripts of a quarter-hour call each in the history.
bool returning_user(const fs::path& data, int entries) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path folder = data / "Velmora";
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << nlohmann::json{
            {"onboarding", {{"completed", true}}},
            {"ui",
             {{"notes_seen", VELMORA_VERSION_LINE}}}}.dump();
    std::uintmax_t bytes = 0;
    for (int n = 0; n < entries; ++n) {
        // As a real quarter-hour call comes out: 75 turns of 12 s, each a
        // sentence or two, about 12 KB in all.
        nlohmann::json lines = nlohmann::json::array();
        for (int i = 0; i < 75; ++i)
            lines.push_back({{"start", i * 12.0},
                             {"end", i * 12.0 + 11.5},
                             {"speaker", i % 2},
                             {"text", "Реплика " + std::to_string(i) + " разговора номер " + std::to_string(n) +
                                              ": обсуждаем сроки, кто что делает к пятнице."}});
        const std::string source = "/home/user/Видео/Созвоны/созвон-" + std::to_string(n) + ".mp4";
        const nlohmann::json entry = {{"key", source},
                                      {"file", source},
                                      {"created_at", 1700000000 + n},
                                      {"duration_sec", 900.0},
                                      {"names", {"Вы", "Спикер 2"}},
                                      {"title", "Созвон " + std::to_string(n)},
                                      {"utterances", lines}};
        const auto name = std::to_string(1700000000 + n) + "-созвон-" + std::to_string(n) + ".json";
        if (auto saved = history::save_entry(history::transcripts_dir() / name, entry); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return false;
        }
        std::error_code ec;
        bytes += fs::file_size(history::transcripts_dir() / name, ec);
    }
    if (entries > 0)
        std::printf("history of %d entries, %.1f KB each on average\n", entries, double(bytes) / entries / 1024);
    return true;
}

// The figure of the first "интерфейс готов за N мс" line of a log, once there.
std::optional<unsigned long long> ready_figure(const fs::path& log) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex line("интерфейс готов за (\\d+) мс");
    std::smatch match;
    if (!std::regex_search(text, match, line)) return std::nullopt;
    return std::stoull(match[1].str());
}

std::optional<unsigned long long> time_program(const fs::path& home) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/dbus-run-session";
    launch.args = {"--", VELMORA_EXE};
    auto child = platform::spawn_child(launch);
    if (!child) return std::nullopt;
    const fs::path log = home / "data" / "Velmora" / "logs" / "app.log";
    std::optional<unsigned long long> figure;
    for (const auto end = Clock::now() + kPatience; !figure && Clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        figure = ready_figure(log);
    }
    platform::kill_child(child->pid);
    (void)platform::wait_child(child->pid);
    return figure;
}

std::optional<unsigned long long> time_static_page(const fs::path& self) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/dbus-run-session";
    launch.args = {"--", self.string(), kStaticPageFlag};
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child || !child->out) return std::nullopt;
    // The figure is a line of its own; anything the libraries print comes before.
    static const std::regex figure_line("(^|\n)(\\d+)\n");
    std::string text;
    std::smatch match;
    char buffer[256];
    while (!std::regex_search(text, match, figure_line)) {
        const auto got = platform::read_some(child->out, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        text.append(buffer, *got);
    }
    platform::kill_child(child->pid);
    (void)platform::wait_child(child->pid);
    if (!std::regex_search(text, match, figure_line)) return std::nullopt;
    return std::stoull(match[2].str());
}

// One kind of start: its cache folder lives over all its runs, its data
// folder is a fresh copy of `data` (or empty) each time.
struct Side {
    const char* name;
    bool bare;
    fs::path cache;
    fs::path data;
    std::vector<double> figures;
};

// One start of every side, in the given order; false when one did not report ready.
bool time_round(std::vector<Side>& sides, const std::vector<std::size_t>& order, const fs::path& root, int round,
                const fs::path& self, std::vector<unsigned long long>& figures) {
    figures.assign(sides.size(), 0);
    bool all = true;
    for (const std::size_t i : order) {
        const Side& side = sides[i];
        const fs::path home = fresh_home(root, round * int(sides.size()) + int(i), side.cache, side.data);
        const auto figure = side.bare ? time_static_page(self) : time_program(home);
        if (!figure) {
            std::printf("run %d: %s did not report ready\n", round, side.name);
            all = false;
        }
        figures[i] = figure.value_or(0);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    return all;
}

void print_medians(const std::vector<Side>& sides) {
    const auto& ours = sides[0].figures;
    const auto& bare = sides[1].figures;
    if (ours.empty()) return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / bare[i]);
    std::printf(
            "median: program %.0f ms, static page %.0f ms, ratio of medians %.2f, median ratio %.2f "
            "(target within 1.2)\n",
            bench::median(ours), bench::median(bare), bench::median(ours) / bench::median(bare), bench::median(ratios));
    if (sides.size() < 4) return;
    const auto& plain = sides[2].figures;
    const auto& long_history = sides[3].figures;
    std::vector<double> added;
    for (std::size_t i = 0; i < plain.size(); ++i) added.push_back(long_history[i] - plain[i]);
    std::printf(
            "median: returning user %.0f ms, %s %.0f ms, the history adds %+.0f ms (median of pairs %+.0f, "
            "target within +200)\n",
            bench::median(plain), sides[3].name, bench::median(long_history),
            bench::median(long_history) - bench::median(plain), bench::median(added));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kStaticPageFlag) return show_static_page();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 0;
    if (runs <= 0 || entries < 0) {
        std::fprintf(stderr, "usage: velmora_start_bench [RUNS [ENTRIES]]  (5 and 0)\n");
        return 2;
    }
    const auto self = platform::executable_path();
    if (!self) return 1;

    auto server = bench::XServer::start();
    if (!server) {
        std::fprintf(stderr, "Xvfb: %s\n", server.error().c_str());
        return 1;
    }

    char tmpl[] = "/tmp/velmora-start-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::vector<Side> sides = {{"the program", false, root / "cache-program", {}, {}},
                               {"the static page", true, root / "cache-page", {}, {}}};
    const std::string with_history = "with " + std::to_string(entries) + " entries";
    if (entries > 0) {
        if (!returning_user(root / "returning", 0) || !returning_user(root / "history", entries)) return 1;
        sides.push_back({"a returning user", false, root / "cache-program", root / "returning", {}});
        sides.push_back({with_history.c_str(), false, root / "cache-program", root / "history", {}});
    }
    std::vector<std::size_t> order(sides.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    int failures = 0;
    // Round 0 warms the caches and is not counted.
    for (int round = 0; round <= runs; ++round) {
        std::vector<unsigned long long> figures;
        const bool all = time_round(sides, order, root, round, *self, figures);
        std::reverse(order.begin(), order.end());
        if (round == 0) continue;
        if (!all) {
            ++failures;
            continue;
        }
        for (std::size_t i = 0; i < sides.size(); ++i) sides[i].figures.push_back(double(figures[i]));
        std::printf("run %d: program ready in %llu ms, static page in %llu ms (%.2fx)", round, figures[0], figures[1],
                    double(figures[0]) / double(figures[1]));
        if (entries > 0)
            std::printf("; returning user %llu ms, %s %llu ms (%+lld ms)", figures[2], with_history.c_str(), figures[3],
                        static_cast<long long>(figures[3]) - static_cast<long long>(figures[2]));
        std::printf("\n");
        std::fflush(stdout);
    }
    print_medians(sides);
    server->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures == 0 ? 0 : 1;
}
