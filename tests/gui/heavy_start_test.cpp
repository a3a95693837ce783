// The real program started on a heavy user's history, in every state its
// index files can be in at a start, read in its own window: through the
// start and the first clicks its main loop never stands still long (a timer
// inside the program, loop_meter.c, tells), History shows its rows and
// Settings its screen about as soon as the page alone draws them once the
// program has gone quiet, and an index being built anew says so while the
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
// What the start may add to the page's own time for a screen, both without
// the page's waits for a processor others held: the page alone takes
// 220-400 ms for History's or Settings' here (sanitised, drawn on the
// processor, read over the accessibility bus) and varies by 100 ms from one
// click to the next.
constexpr auto kStartAdds = 300ms;
constexpr const char* kReading = "История ещё читается";
// Past the end of History's first page of rows.
constexpr int kWheelNotches = 200;

struct StartKind {
    const char* name;
    IndexAtStart index;
    // A run was killed (SIGKILL) while it read the entries.
    bool killed_before = false;
};

const StartKind kKinds[] = {
        {"index present", IndexAtStart::Present},
        {"index trusted", IndexAtStart::Trusted},
        {"index untrusted", IndexAtStart::Untrusted},
        {"index missing", IndexAtStart::Missing},
        {"after a run killed while it read", IndexAtStart::Missing, true},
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

    // The program started on the history as `kind` leaves it: the clicks on
    // History and Settings while the start's work goes on, each against the
    // same click once the program has gone quiet, and the main loop's
    // longest stall.
    void start(const StartKind& kind) {
        const testsupport::TempEnv run;
        const auto exe = guitest::ready_user(run.root() / "program");
        history_->place(run.data_dir(), kind.index);
        if (kind.killed_before) kill_while_reading(run.root(), exe);

        const std::string newest = testsupport::entry_title(kEntries - 1);
        LoopMeter meter(run.root() / "loop.txt");
        const auto started = LoopMeter::Clock::now();
        RealProgram velmora(run.root(), {}, exe, meter.env());
        const auto shown = velmora.window_shown();
        ASSERT_TRUE(shown) << velmora.output();
        const auto rows = velmora.click_and_time(ATSPI_ROLE_PUSH_BUTTON, "История", ATSPI_ROLE_PUSH_BUTTON, newest);
        ASSERT_TRUE(rows) << velmora.output() << velmora.everything();
        if (kind.index == IndexAtStart::Missing) EXPECT_TRUE(reads_on(velmora, newest)) << velmora.everything();
        const auto settings =
                velmora.click_and_time(ATSPI_ROLE_PUSH_BUTTON, "Настройки", ATSPI_ROLE_PUSH_BUTTON, "Горячие клавиши");
        ASSERT_TRUE(settings) << velmora.everything();
        // The same clicks once the start's work is done: the page's own time.
        std::this_thread::sleep_until(started + kMeasured);
        EXPECT_TRUE(quiet(velmora.process().pid())) << "the program is still busy a minute on";
        const auto rows_again =
                velmora.click_and_time(ATSPI_ROLE_PUSH_BUTTON, "История", ATSPI_ROLE_PUSH_BUTTON, newest);
        const auto settings_again =
                velmora.click_and_time(ATSPI_ROLE_PUSH_BUTTON, "Настройки", ATSPI_ROLE_PUSH_BUTTON, "Горячие клавиши");
        ASSERT_TRUE(rows_again && settings_again) << velmora.everything();

        const auto stall = meter.longest(*shown, LoopMeter::Clock::now());
        std::printf(
                "%s: window shown %.2f s after the start; rows %s after the click (%s again), settings %s (%s "
                "again); longest stall %lld ms of its own (of a gap of %lld ms), ended %.1f s into the start\n",
                kind.name, seconds(*shown - started), figure(*rows).c_str(), figure(*rows_again).c_str(),
                figure(*settings).c_str(), figure(*settings_again).c_str(),
                static_cast<long long>(std::chrono::duration_cast<Millis>(stall.length).count()),
                static_cast<long long>(std::chrono::duration_cast<Millis>(stall.gap).count()),
                seconds(stall.ended - started));
        EXPECT_LE(stall.length, kLongestStall) << stalls(meter, started);
        EXPECT_LT(rows->own(), rows_again->own() + kStartAdds);
        EXPECT_LT(settings->own(), settings_again->own() + kStartAdds);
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
};

// Real time: the program's main loop, History's rows and Settings' answer are timed as they come.
TEST_F(HeavyStart, EveryKindOfStartKeepsTheWindowAnswering) {
    for (const StartKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        start(kind);
    }
}

}  // namespace
