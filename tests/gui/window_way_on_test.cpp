// A small window whose page gives up still has a way on. The pill of a
// running screen recording and the capture panel, their page's process
// ended four times in a row (killed as the system's memory killer kills, or
// stopped, which the program takes for an end once its page leaves it
// unanswered): the program's own message stands over the window, and its
// buttons answer real clicks: the recording stops, and trying again brings
// the page back, whose own buttons answer in turn.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/recording_road.h"
#include "support/web_processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Box;
using guitest::eventually;

// How the page's fourth end comes about.
enum class FourthEnd { Killed, Stopped };

struct WayOnCase {
    const char* window;  // the window's title
    const char* label;
    FourthEnd fourth;
};

std::string case_name(const testing::TestParamInfo<WayOnCase>& info) {
    return std::string(info.param.label == std::string("call") ? "Pill" : "CapturePanel") +
           (info.param.fourth == FourthEnd::Killed ? "_Killed" : "_Stopped");
}

// When the process started, in clock ticks since boot; 0 once it is gone.
unsigned long long started_at(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    // The start time is the 22nd field; the fields read here begin at the 3rd.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

class WindowWayOn : public guitest::ProductOnTwoMonitors, public testing::WithParamInterface<WayOnCase> {
protected:
    void SetUp() override { start(guitest::RoadSetting{}, nlohmann::json::object(), true); }

    // The program's web processes, the one started last first.
    std::vector<pid_t> web_processes_newest_first() {
        auto all = testsupport::web_processes(pages().process().pid());
        std::sort(all.begin(), all.end(), [](pid_t a, pid_t b) { return started_at(a) > started_at(b); });
        return all;
    }

    // How many ends of pages the log tells, of any window.
    static std::size_t all_ends_logged() {
        const auto lines = testsupport::log_entries_starting("WARN окно ");
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(": процесс страницы ") != std::string::npos;
        }));
    }

    // Kills (or stops) the process of the window's page: the processes are
    // tried from the newest on, those of other windows (which load their
    // pages again) passed by; false when none was the window's.
    bool end_page_process(std::vector<pid_t>& tried, bool stop) {
        for (const pid_t page : web_processes_newest_first()) {
            if (std::find(tried.begin(), tried.end(), page) != tried.end()) continue;
            tried.push_back(page);
            const std::size_t before = ends_logged(), all_before = all_ends_logged();
            if (::kill(page, stop ? SIGSTOP : SIGKILL) != 0) continue;
            const auto limit = stop ? 40s : 15s;
            if (!eventually([&] { return all_ends_logged() > all_before; }, limit)) continue;
            if (ends_logged() > before) return true;
            // Another window's page: let it come back before the next kill.
            std::this_thread::sleep_for(5s);
        }
        return false;
    }

    std::size_t ends_logged() const {
        return testsupport::log_entries_starting(std::string("WARN окно ") + GetParam().label + ": процесс страницы")
                .size();
    }

    // Ends the window's page process four times, each once its page is
    // drawn again (`drawn`): three kills, then the fourth as the case says.
    void end_four_times(const std::function<testing::AssertionResult()>& drawn) {
        std::vector<pid_t> tried;
        for (int end = 1; end <= 4; ++end) {
            SCOPED_TRACE(end);
            ASSERT_TRUE(drawn());
            const bool stop = end == 4 && GetParam().fourth == FourthEnd::Stopped;
            const auto ended_at = std::chrono::steady_clock::now();
            ASSERT_TRUE(end_page_process(tried, stop)) << log_text();
            if (stop)
                std::printf("a stopped page was taken for ended after %.1f s\n",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - ended_at).count());
        }
        const char* why =
                GetParam().fourth == FourthEnd::Stopped ? "перестал отвечать и был остановлен" : "аварийно завершился";
        EXPECT_EQ(testsupport::log_entries_starting(std::string("WARN окно ") + GetParam().label +
                                                    ": процесс страницы " + why + " 4-й раз подряд")
                          .size(),
                  1u)
                << log_text();
    }

    // The program's own message over the given-up window, with the button `name`, clicked.
    testing::AssertionResult answer(const std::string& name) {
        if (!pages().shows(std::string("Окно «") + GetParam().window + "» не удаётся показать", 30s))
            return testing::AssertionFailure() << "no message\n" << pages().everything() << log_text();
        // A picture of the message for a look by eye (screens/window_way_on_<case>_<button>.png).
        const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
        fs::create_directories(shots);
        std::string shown = testing::UnitTest::GetInstance()->current_test_info()->name();
        shown = shown.substr(shown.rfind('/') + 1) + "_" + (name == "Попробовать снова" ? "retry" : "stop");
        guitest::take_picture(shots / ("window_way_on_" + shown + ".png"), 500ms);
        if (!pages().click("push button", name, 30s))
            return testing::AssertionFailure() << "no «" << name << "»\n" << pages().everything();
        return testing::AssertionSuccess();
    }

    // The left monitor picked from the pickers over both monitors, clicked
    // again while they stay.
    testing::AssertionResult pick_left_screen() {
        if (!eventually([&] { return guitest::shown(x(), "Выбор для записи").size() == 2; }, 30s))
            return testing::AssertionFailure() << "no pickers\n" << log_text();
        x().move(490, 490);
        if (eventually(
                    [&] {
                        x().click(500, 500);
                        return eventually([&] { return guitest::shown(x(), "Выбор для записи").empty(); }, 5s);
                    },
                    60s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the pickers stayed\n" << log_text();
    }

    // Whether the pill shows the running recording's stop.
    testing::AssertionResult pill_records() {
        if (pages().element("push button", "Остановить", 30s)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no stop on the pill\n" << pages().everything() << log_text();
    }

    // Whether the capture panel's bar shows its targets.
    testing::AssertionResult panel_drawn() {
        if (pages().element("push button", "Экран", 30s)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no bar on the panel\n" << pages().everything() << log_text();
    }

    testing::AssertionResult retried() {
        if (eventually(
                    [&] {
                        return !testsupport::log_entries_starting(std::string("INFO окно ") + GetParam().label +
                                                                  ": страница загружается снова по просьбе "
                                                                  "пользователя")
                                        .empty();
                    },
                    10s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << log_text();
    }
};

// Real time: the reloads' pauses are seconds long, a stopped page is taken
// for ended some fifteen seconds on.
TEST_P(WindowWayOn, ItsMessageStopsTheRecordingAndBringsThePageBack) {
    if (GetParam().label == std::string("call")) {
        ASSERT_TRUE(pick_on_panel("screen"));
        ASSERT_TRUE(pick_left_screen());
        ASSERT_NO_FATAL_FAILURE(end_four_times([&] { return pill_records(); }));
        // The message's own stop, then its retry; the recording is kept.
        ASSERT_TRUE(answer("Остановить запись"));
        const auto entry = finished(1);
        ASSERT_TRUE(entry.is_object()) << log_text();
        EXPECT_TRUE(entry.contains("video")) << entry.dump();
        ASSERT_TRUE(answer("Попробовать снова"));
        EXPECT_TRUE(retried());
        // The page back answers: a new recording's pill stops it.
        ASSERT_TRUE(pick_on_panel("screen"));
        ASSERT_TRUE(pick_left_screen());
        ASSERT_TRUE(pill_records());
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(pages().click("push button", "Остановить", 30s)) << pages().everything();
        EXPECT_TRUE(finished(2).is_object()) << log_text();
        return;
    }
    // The panel: the hot key opens it; its page gives up, is tried again,
    // and its bar starts a recording.
    Window panel = 0;
    ASSERT_TRUE(eventually(
            [&] {
                press_hot_key();
                return eventually(
                        [&] {
                            const auto panels = guitest::shown(x(), GetParam().window);
                            panel = panels.empty() ? 0 : panels.back();
                            return panel != 0;
                        },
                        3s);
            },
            60s))
            << log_text();
    ASSERT_NO_FATAL_FAILURE(end_four_times([&] { return panel_drawn(); }));
    ASSERT_TRUE(answer("Попробовать снова"));
    EXPECT_TRUE(retried());
    ASSERT_TRUE(panel_drawn());
    ASSERT_TRUE(pages().click("push button", "Экран", 30s)) << pages().everything();
    ASSERT_TRUE(pick_left_screen());
    EXPECT_TRUE(pill_records());
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(pages().click("push button", "Остановить", 30s)) << pages().everything();
    EXPECT_TRUE(finished(1).is_object()) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowWayOn,
                         testing::Values(WayOnCase{"Созвон", "call", FourthEnd::Killed},
                                         WayOnCase{"Созвон", "call", FourthEnd::Stopped},
                                         WayOnCase{"Захват видео", "capture", FourthEnd::Killed},
                                         WayOnCase{"Захват видео", "capture", FourthEnd::Stopped}),
                         case_name);

}  // namespace
