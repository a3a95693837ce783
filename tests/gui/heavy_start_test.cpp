// The real program started on a heavy user's history, in every state its
// index files can be in at a start, read in its own window: through the
// start and the first clicks its main loop never stands still long (a timer
// inside the program, loop_meter.c, tells); a click on History as soon as
// its button shows, or at its place at a fixed moment of the start, is never
// lost and brings the rows within a bound, as do the clicks on the other
// screens right after; and an index being built anew says so while the
// entries are read.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/long_history.h"
#include "support/long_history_index.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "test_paths.h"

#include "gui/ready_user.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/loop_meter.h"
#include "gui/page_road.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::LoopMeter;
using guitest::RealProgram;
using testsupport::IndexAtStart;
using Millis = std::chrono::milliseconds;

// The loop's stall grows with the entry files; at this size a start that
// reads them on the loop stands still for seconds, the entries are read for
// seconds after the first page, and the folder is made in seconds.
constexpr int kEntries = 6000;
// The start and the first clicks, what the user sees first; the loop is
// timed from the window's showing until the same clicks once the program
// has done its start's work, so for every click and history command between.
constexpr auto kMeasured = 12s;
constexpr auto kLongestStall = 100ms;
// A screen's time after a rail click, without the page's waits for a
// processor others held: the bound beside a load, since other work may share
// the machine while this runs (on two quiet cores a screen comes in about 300 ms).
constexpr auto kScreenShows = 1000ms;
constexpr const char* kReading = "История ещё читается";
// Past the end of History's first page of rows.
constexpr int kWheelNotches = 200;

struct StartKind {
    const char* name;
    IndexAtStart index;
    // A run was killed (SIGKILL) while it read the entries.
    bool killed_before = false;
    // When History is clicked, from the program's start: at its place then,
    // or as soon as the window is on the screen after; none: as soon as the
    // button shows.
    std::optional<Millis> click_at = std::nullopt;
};

// The first learns where History stands for the ones that click at a moment.
const StartKind kKinds[] = {
        {"index present", IndexAtStart::Present},
        {"index trusted, clicked 0.8 s in", IndexAtStart::Trusted, false, 800ms},
        {"index untrusted, clicked 1.0 s in", IndexAtStart::Untrusted, false, 1000ms},
        {"index missing, clicked 1.2 s in", IndexAtStart::Missing, false, 1200ms},
        {"after a run killed while it read", IndexAtStart::Missing, true},
};

// The rail's other screens, clicked in turn once History shows, each by what its screen shows.
struct Screen {
    const char* button;
    AtspiRole shown_role;
    const char* shown;
};
const Screen kOtherScreens[] = {
        {"Настройки", ATSPI_ROLE_PUSH_BUTTON, "Горячие клавиши"},
        {"Спикеры", ATSPI_ROLE_HEADING, "Спикеры"},
};

double seconds(LoopMeter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class HeavyStart : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
        const auto making = LoopMeter::Clock::now();
        const fs::path made = env.root() / "made";
        const auto maker = testsupport::run_process({VELMORA_LONG_HISTORY, made.string(), std::to_string(kEntries)});
        ASSERT_EQ(maker.exit_code, 0) << maker.err;
        history_.emplace(made, kEntries);
        std::printf("%d entries made with their index in %.1f s\n", kEntries,
                    seconds(LoopMeter::Clock::now() - making));
    }

    // The program started on the history as `kind` leaves it: History
    // clicked as the kind says, then the rail's other screens, each within
    // the bound, and the main loop's longest stall.
    void start(const StartKind& kind) {
        const testsupport::TempEnv run;
        const auto exe = guitest::ready_user(run.root() / "program");
        history_->place(run.data_dir(), kind.index);
        if (kind.killed_before) kill_while_reading(run.root(), exe);

        const std::string newest = testsupport::entry_title(kEntries - 1);
        LoopMeter meter(run.root() / "loop.txt");
        const auto started = LoopMeter::Clock::now();
        RealProgram velmora(run.root(), {}, exe, meter.env());
        std::optional<RealProgram::Answer> rows;
        if (kind.click_at) {
            ASSERT_TRUE(history_place_) << "no start before learnt where History stands";
            rows = velmora.click_place_and_time(*history_place_, started + *kind.click_at, ATSPI_ROLE_PUSH_BUTTON,
                                                newest);
        } else {
            rows = velmora.click_at_once_and_time(ATSPI_ROLE_PUSH_BUTTON, "История", ATSPI_ROLE_PUSH_BUTTON, newest);
        }
        const auto clicked = LoopMeter::Clock::now() - (rows ? rows->shown : Millis(0));
        ASSERT_TRUE(rows) << "the click on History was lost\n" << velmora.output() << velmora.everything();
        const auto shown = velmora.window_shown();
        ASSERT_TRUE(shown) << velmora.output();
        EXPECT_FALSE(velmora.shown_light()) << "the window came as a white frame";
        if (!history_place_) history_place_ = velmora.place_in_window(ATSPI_ROLE_PUSH_BUTTON, "История");
        std::string figures = figure(*rows) + " after the click " + seconds_text(clicked - started);
        EXPECT_LE(rows->own(), kScreenShows) << figures;
        if (kind.index == IndexAtStart::Missing) {
            EXPECT_TRUE(reads_on(velmora, newest)) << velmora.everything();
        }
        for (const Screen& screen : kOtherScreens) {
            const auto answer = velmora.click_at_once_and_time(ATSPI_ROLE_PUSH_BUTTON, screen.button, screen.shown_role,
                                                               screen.shown);
            ASSERT_TRUE(answer) << screen.button << " was lost\n" << velmora.everything();
            EXPECT_LE(answer->own(), kScreenShows) << screen.button << ": " << figure(*answer);
            figures += std::string("; ") + screen.button + " " + figure(*answer);
        }
        // The loop through the start's work, and the clicks once it is done.
        std::this_thread::sleep_until(started + kMeasured);
        EXPECT_TRUE(quiet(velmora.process().pid())) << "the program is still busy a minute on";
        const auto rows_again =
                velmora.click_and_time(ATSPI_ROLE_PUSH_BUTTON, "История", ATSPI_ROLE_PUSH_BUTTON, newest);
        ASSERT_TRUE(rows_again) << velmora.everything();
        EXPECT_LE(rows_again->own(), kScreenShows) << figure(*rows_again);

        const auto stall = meter.longest(*shown, LoopMeter::Clock::now());
        std::printf(
                "%s: window shown %s after the start; History %s (%s again); longest stall %lld ms of its own (of "
                "a gap of %lld ms), ended %s into the start\n",
                kind.name, seconds_text(*shown - started).c_str(), figures.c_str(), figure(*rows_again).c_str(),
                static_cast<long long>(std::chrono::duration_cast<Millis>(stall.length).count()),
                static_cast<long long>(std::chrono::duration_cast<Millis>(stall.gap).count()),
                seconds_text(stall.ended - started).c_str());
        EXPECT_LE(stall.length, kLongestStall) << stalls(meter, started);
    }

    static std::string seconds_text(LoopMeter::Clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", seconds(d));
        return text;
    }

    // "N ms of its own (M ms)": an answer's time without, then with, the
    // page's waits for a processor.
    static std::string figure(const RealProgram::Answer& answer) {
        return std::to_string(answer.own().count()) + " ms of its own (" + std::to_string(answer.shown.count()) +
               " ms)";
    }

    // Whether the process `pid` spends less than a tenth of a processor over
    // a second, within a minute.
    static bool quiet(pid_t pid) {
        for (const auto give_up = LoopMeter::Clock::now() + 60s; LoopMeter::Clock::now() < give_up;) {
            const double before = testsupport::process_cpu_seconds(pid);
            std::this_thread::sleep_for(1s);
            if (testsupport::process_cpu_seconds(pid) - before < 0.1) return true;
        }
        return false;
    }

    // The loop's stalls longer than the bound, for a failure's message.
    static std::string stalls(const LoopMeter& meter, LoopMeter::Clock::time_point started) {
        std::string listed = "stalls of the loop (ms of its own/of the gap, ending s into the start):";
        for (const auto& tick : meter.ticks())
            if (tick.gap > kLongestStall)
                listed += " " + std::to_string(std::chrono::duration_cast<Millis>(tick.own()).count()) + "/" +
                          std::to_string(std::chrono::duration_cast<Millis>(tick.gap).count()) + " at " +
                          std::to_string(seconds(tick.at - started));
        return listed;
    }

    // Whether History, its list scrolled to the end by the wheel as a user
    // scrolls it, says the entries are still being read (below the rows it
    // has, the first of them named `first`); the list is scrolled back after.
    static bool reads_on(RealProgram& velmora, const std::string& first) {
        const auto row = velmora.element("push button", first);
        if (!row) return false;
        const guitest::X x;
        x.wheel(row->x + row->w / 2, row->y + row->h / 2, kWheelNotches);
        const bool reading = velmora.shows(kReading, 10s);
        x.wheel(row->x + row->w / 2, row->y + row->h / 2, -kWheelNotches);
        return reading && velmora.element("push button", first, 10s);
    }

    // A run of the program ended by SIGKILL while it reads the entries.
    static void kill_while_reading(const fs::path& root, const fs::path& exe) {
        RealProgram first(root, {}, exe);
        EXPECT_TRUE(first.click("push button", "История")) << first.output() << first.everything();
        EXPECT_TRUE(reads_on(first, testsupport::entry_title(kEntries - 1))) << first.everything();
        ::kill(first.process().pid(), SIGKILL);
        EXPECT_TRUE(first.process().wait(10s));
    }

    std::optional<testsupport::LongHistory> history_;
    // Where History stands in the window, once a start has shown it.
    std::optional<guitest::Box> history_place_;
};

// Real time: the program's main loop and the screens' answers to the rail's clicks are timed as they come.
TEST_F(HeavyStart, EveryKindOfStartKeepsTheWindowAnswering) {
    for (const StartKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        start(kind);
    }
}

}  // namespace
