// Cold start of the program against WebKitGTK showing a static page, on an X
// server of the bench's own (Xvfb): each run starts the program on a fresh
// data folder and reads "интерфейс готов за N мс" from its log, then starts
// this bench as a bare WebKitGTK window whose static page reports its load the
// same way (milliseconds since its process started). The two take turns. A
// program to run by hand, not a test:
//
//     build/<flavour>/velmora_start_bench [RUNS] [DISPLAY]      (5 and :97)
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

// A fresh home, data, config, cache and runtime folder for one run, set in the
// environment the children inherit.
fs::path fresh_home(const fs::path& root, int run) {
    const fs::path home = root / ("run" + std::to_string(run));
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return home;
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kStaticPageFlag) return show_static_page();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string display = argc > 2 ? argv[2] : ":97";
    if (runs <= 0 || display.size() < 2 || display[0] != ':') {
        std::fprintf(stderr, "usage: velmora_start_bench [RUNS [DISPLAY]]  (5 and :97)\n");
        return 2;
    }
    const auto self = platform::executable_path();
    if (!self) return 1;

    platform::ChildSpec xvfb;
    xvfb.program = "/usr/bin/Xvfb";
    xvfb.args = {display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    auto server = platform::spawn_child(xvfb);
    if (!server) {
        std::fprintf(stderr, "Xvfb: %s\n", server.error().c_str());
        return 1;
    }
    const fs::path socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::setenv("DISPLAY", display.c_str(), 1);
    // WebKit's sandbox cannot be set up for root inside a container.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);

    char tmpl[] = "/tmp/velmora-start-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::vector<double> ours, bare, ratios;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        std::optional<unsigned long long> program, page;
        const auto time_ours = [&] { program = time_program(fresh_home(root, 2 * run)); };
        const auto time_bare = [&] {
            (void)fresh_home(root, 2 * run + 1);
            page = time_static_page(*self);
        };
        if (run % 2) {
            time_bare();
            time_ours();
        } else {
            time_ours();
            time_bare();
        }
        if (!program || !page) {
            std::printf("run %d: %s did not report ready\n", run + 1, !program ? "the program" : "the static page");
            ++failures;
            continue;
        }
        std::printf("run %d: program ready in %llu ms, static page in %llu ms (%.2fx)\n", run + 1, *program, *page,
                    double(*program) / double(*page));
        ours.push_back(double(*program));
        bare.push_back(double(*page));
        ratios.push_back(double(*program) / double(*page));
    }
    if (!ours.empty()) {
        std::printf(
                "median: program %.0f ms, static page %.0f ms, ratio of medians %.2f, median ratio %.2f "
                "(target within 1.2)\n",
                median(ours), median(bare), median(ours) / median(bare), median(ratios));
    }
    platform::kill_child(server->pid);
    (void)platform::wait_child(server->pid);
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures == 0 ? 0 : 1;
}
