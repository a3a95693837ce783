// A heavy user's start as the program's own window shows it: the real
// program started on a history of ENTRIES entries of real size
// (support/long_history.h), in each state its index files can be in at a
// start, on a desktop of the bench's own (Xvfb with openbox, and a session
// bus for the accessibility bus the window is read through). History is
// clicked as soon as its button shows, or with CLICK_AT at its place CLICK_AT
// ms after the start (as soon as the window shows after), Settings as soon as
// History shows its rows; each start prints the time from the start to
// History's rows on screen, the clicks' waits, and the main
// loop's longest stall while the window is on the screen in the first
// minute, as a timer inside the program sees it (tests/gui/loop_meter.c),
// with the medians of the runs at the end.
// A program to run by hand, not a test:
//
//     build/<flavour>/velmora_window_start_bench [ENTRIES [RUNS [CLICK_AT]]]      (50000, 1, none)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/process.h"
#include "support/long_history.h"
#include "support/long_history_index.h"
#include "support/temp_env.h"
#include "support/x_display.h"

#include "gui/ready_user.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/loop_meter.h"
#include "gui/page_road.h"

namespace {

namespace fs = std::filesystem;
using guitest::LoopMeter;
using testsupport::IndexAtStart;

constexpr auto kMeasured = std::chrono::seconds(60);
constexpr const char* kInSession = "VELMORA_WINDOW_BENCH_SESSION";

struct Kind {
    const char* name;
    IndexAtStart index;
};
const Kind kKinds[] = {{"index trusted", IndexAtStart::Trusted},
                       {"index present", IndexAtStart::Present},
                       {"index untrusted", IndexAtStart::Untrusted},
                       {"index missing", IndexAtStart::Missing}};

double ms(LoopMeter::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The figures of one start, in milliseconds; nothing shown counts as 0.
struct Start {
    double rows = 0;      // from the start to the rows on screen
    double click = 0;     // from the click to the rows
    double settings = 0;  // from the click on Settings to its screen
    double stall = 0;     // the loop's longest stall in the first minute
    double at = 0;        // when that stall ended, from the start
};

// Where History stands in the window, learnt by the first start.
std::optional<guitest::Box> g_history_place;

Start time_start(const testsupport::LongHistory& history, IndexAtStart index, int click_at_ms) {
    const testsupport::TempEnv run;
    const auto exe = guitest::ready_user(run.root() / "program");
    history.place(run.data_dir(), index);
    LoopMeter meter(run.root() / "loop.txt");
    Start figures;
    const auto started = LoopMeter::Clock::now();
    guitest::RealProgram velmora(run.root(), {}, exe, meter.env());
    const auto newest = testsupport::entry_title(history.count() - 1);
    const auto click =
            click_at_ms > 0 && g_history_place
                    ? velmora.click_place_and_time(*g_history_place, started + std::chrono::milliseconds(click_at_ms),
                                                   ATSPI_ROLE_PUSH_BUTTON, newest, kMeasured)
                    : velmora.click_at_once_and_time(ATSPI_ROLE_PUSH_BUTTON, "История", ATSPI_ROLE_PUSH_BUTTON, newest,
                                                     kMeasured);
    if (click) {
        figures.click = double(click->shown.count());
        figures.rows = ms(LoopMeter::Clock::now() - started);
        if (!g_history_place) g_history_place = velmora.place_in_window(ATSPI_ROLE_PUSH_BUTTON, "История");
        const auto settings = velmora.click_at_once_and_time(ATSPI_ROLE_PUSH_BUTTON, "Настройки",
                                                             ATSPI_ROLE_PUSH_BUTTON, "Горячие клавиши", kMeasured);
        if (settings) figures.settings = double(settings->shown.count());
    }
    const auto shown = velmora.window_shown(kMeasured);
    if (!shown) return figures;
    const auto stall = meter.longest(*shown, started + kMeasured);
    figures.stall = ms(stall.length);
    figures.at = ms(stall.ended - started);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    const int click_at_ms = argc > 3 ? std::atoi(argv[3]) : 0;
    if (entries <= 0 || runs <= 0 || click_at_ms < 0) {
        std::fprintf(stderr, "usage: velmora_window_start_bench [ENTRIES [RUNS [CLICK_AT]]]  (50000, 1, none)\n");
        return 2;
    }
    // The window is read over the accessibility bus of a session of the bench's own.
    if (!std::getenv(kInSession)) {
        const auto self = platform::executable_path();
        if (!self) return 1;
        ::setenv(kInSession, "1", 1);
        std::vector<std::string> args = {"/usr/bin/dbus-run-session", "--", self->string()};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        const auto exec = testsupport::exec_argv(args);
        ::execv(exec[0], exec.data());
        std::perror("dbus-run-session");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::TempEnv bench_env;
    testsupport::XDisplay desktop(bench_env);
    bench_env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    // WebKit's sandbox cannot be set up for root inside a container.
    if (::geteuid() == 0) bench_env.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");

    const auto making = LoopMeter::Clock::now();
    const auto history = testsupport::LongHistory::make(bench_env.root() / "made", entries);
    std::printf("%d entries made with their index in %.1f s\n", entries, ms(LoopMeter::Clock::now() - making) / 1000);
    std::map<std::string, std::vector<Start>> all;
    for (int run = 1; run <= runs; ++run)
        for (const Kind& kind : kKinds) {
            const Start s = time_start(history, kind.index, click_at_ms);
            all[kind.name].push_back(s);
            std::printf(
                    "run %d, %s: rows on screen %.0f ms after the start (%.0f ms after the click), settings %.0f ms "
                    "after its click, longest stall of its own %.0f ms, ended %.1f s into the start\n",
                    run, kind.name, s.rows, s.click, s.settings, s.stall, s.at / 1000);
        }
    for (const Kind& kind : kKinds) {
        std::vector<double> rows, click, settings, stall;
        for (const Start& s : all[kind.name]) {
            rows.push_back(s.rows);
            click.push_back(s.click);
            settings.push_back(s.settings);
            stall.push_back(s.stall);
        }
        std::printf(
                "median, %s: rows on screen %.0f ms after the start (%.0f ms after the click), settings %.0f ms, "
                "longest stall of its own %.0f ms\n",
                kind.name, bench::median(rows), bench::median(click), bench::median(settings), bench::median(stall));
    }
    return 0;
}
