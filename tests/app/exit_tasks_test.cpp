/*
 * Checks what becomes of unfinished work when the program quits or the session ends: exports,
 * dictation, a call's recording files and a frozen compression. The tests set the shared states by
 * hand to look busy, run the exit tasks on a fake application, then read back flags, events and
 * log lines. Waits are measured on the fake application's clock, so its elapsed time shows which
 * limits were used up and whether they ran one after another or side by side.
 */
#include "app/exit_tasks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/run_events.h"
#include "calls/calls.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "lib/state_store.h"
#include "compress/pause_state.h"
#include "ffmpeg/pausable.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "ui_close/close.h"

namespace {
using namespace std::chrono_literals;
using testsupport::FakeApp;
using testsupport::log_entries;

class ExitTasksTest : public testsupport::TempEnvTest {
protected:
    // The states are shared by the whole process and several tests leave work marked as busy;
    // without the reset the next test would wait for it.
    void SetUp() override { testsupport::reset_app_states(); }

    FakeApp& app = testsupport::make_fake_app(testsupport::FakeClock::Mode::Automatic);
    testsupport::EventRecorder events;
};

TEST_F(ExitTasksTest, StayInTrayRule) {
    struct Case {
        const char* settings;
        bool keeps;
    };
    // A watch folder alone is enough, as a missing "watch_enabled" counts as on. Once present, it
    // must be true or a number that counts as true: 1 does, 0 and the string "1" do not. For
    // numbers the cut lies above 0.49 and no higher than 0.5. An empty folder, or one that is not
    // a string, keeps nothing running.
    const Case cases[] = {
            {R"({"watch_folder": "/v"})", true},
            {R"({"watch_folder": "/v", "watch_enabled": false})", false},
            {R"({"watch_folder": "/v", "watch_enabled": 0})", false},
            {R"({"watch_folder": "/v", "watch_enabled": "1"})", false},
            {R"({"watch_folder": "/v", "watch_enabled": 1})", true},
            {R"({"watch_folder": "", "watch_enabled": true})", false},
            {R"({"watch_folder": 5})", false},
            {R"({"dictation": {"enabled": 0.5}})", true},
            {R"({"dictation": {"enabled": 0.49}})", false},
            {R"({"calls": {"enabled": true}})", true},
            {R"({})", false},
    };
    for (const auto& k : cases) {
        // The rule takes no settings argument, so each case reaches it through the file, which has
        // to be read afresh on every call.
        testsupport::write_text(config::config_path(), k.settings);
        EXPECT_EQ(app::keeps_running_in_tray(), k.keeps) << k.settings;
    }
}

TEST_F(ExitTasksTest, NothingRunningWritesAndEmitsNothing) {
    app::run_exit_tasks(app);
    EXPECT_TRUE(log_entries().empty());
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(app.fake_clock().elapsed(), 0s);
}

TEST_F(ExitTasksTest, QueuedExportsAreCancelledInQueueOrderWithoutWaiting) {
    auto& exports = video_export::export_queue();
    {
        // Held for the set-up only and released before the exit tasks run, since they empty this
        // same queue.
        std::lock_guard lock(exports.lock);
        exports.queue = {{1, "a.mp4"}, {2, "b.mp4"}, {3, "c.mp4"}};
    }
    app::run_exit_tasks(app);
    const auto emitted = events.payloads("video:export");
    ASSERT_EQ(emitted.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // For i = 1 this expects id 2 and key "b.mp4", as 'a' + 1 is 'b'. An export that had not
        // started reports 0 percent and no remaining time.
        EXPECT_EQ(emitted[i], nlohmann::json({{"id", i + 1},
                                              {"key", std::string(1, char('a' + i)) + ".mp4"},
                                              {"state", "cancelled"},
                                              {"pct", 0},
                                              {"eta_sec", nullptr},
                                              {"reason", "Выход из программы."}}));
    }
    std::lock_guard lock(exports.lock);
    EXPECT_TRUE(exports.queue.empty());
    ASSERT_EQ(exports.recent.size(), 3u);
    // The events go out as 1, 2, 3 while the recent list puts each new entry in front, so the last
    // one cancelled, 3, heads it.
    EXPECT_EQ(exports.recent.front()["id"], 3) << "the newest first";
    EXPECT_EQ(app.fake_clock().elapsed(), 0s);
}

TEST_F(ExitTasksTest, RunningExportThatNeverStopsDelaysTheExitFifteenSeconds) {
    auto& exports = video_export::export_queue();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(exports.lock);
        // A cancel flag stored here is what marks an export as running. The test keeps its own
        // share of it to read the flag afterwards. No worker answers it, so the wait lasts to its
        // limit.
        exports.running_cancel = cancel;
    }
    app::run_exit_tasks(app);
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(app.fake_clock().elapsed(), 15s);
    EXPECT_EQ(log_entries(), (std::vector<std::string>{"INFO выход: прерываю выгрузку ролика",
                                                       "WARN выход: выгрузка не успела убрать за собой"}));
}

TEST_F(ExitTasksTest, RunningExportThatObeysItsCancelFlagEndsTheWait) {
    auto& exports = video_export::export_queue();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(exports.lock);
        exports.running_cancel = cancel;
    }
    std::thread worker([&] {
        while (!cancel->load()) std::this_thread::sleep_for(1ms);
        {
            std::lock_guard lock(exports.lock);
            // Clearing the flag's slot is what tells the waiting exit that the export has ended;
            // seeing the cancel flag set is not enough. It is done under the queue's lock, and the
            // notification follows once the lock is free, so the woken waiter can take it at once.
            exports.running_cancel.reset();
        }
        exports.wake.notify_all();
    });
    app::run_exit_tasks(app);
    worker.join();
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO выход: прерываю выгрузку ролика"});
    // An upper bound rather than an exact time: how far the fake clock moves depends on when the
    // worker thread gets to run.
    EXPECT_LT(app.fake_clock().elapsed(), 15s);
}

TEST_F(ExitTasksTest, DictationIsStoppedAndGivenThirtySeconds) {
    auto& dictation = lib::states().get<dictation::Dictation>();
    // No thread plays the dictation out, so this stays true and the exit waits its full 30 s.
    dictation.running->store(true);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(dictation.active_lock);
        dictation.active.emplace();
        // The exit clears the active session, so the test holds the stop flag itself to see that
        // it was set before the session went.
        dictation.active->stop = stop;
    }
    app::run_exit_tasks(app);
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(dictation.active);
    EXPECT_EQ(app.fake_clock().elapsed(), 30s);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO выход: доигрываю диктовку"}) << "no line at the end";
}

TEST_F(ExitTasksTest, CallRecordingFilesGetTwoMinutes) {
    auto& calls = lib::states().get<calls::Calls>();
    // A flag that is present but false means files still being written; setting it to true means
    // they are done.
    calls.finishing = std::make_shared<std::atomic<bool>>(false);
    app::run_exit_tasks(app);
    EXPECT_EQ(app.fake_clock().elapsed(), 120s);
    EXPECT_EQ(log_entries(),
              (std::vector<std::string>{"INFO созвон: жду, пока запись ляжет на диск",
                                        "WARN созвон: запись не успела сохраниться за отведённое время — выходим"}));

    calls.finishing->store(true);
    app::run_exit_tasks(app);
    // The clock adds up over both calls, so a total still at 120 s means the second one waited 0
    // s.
    EXPECT_EQ(app.fake_clock().elapsed(), 120s) << "a written session is not waited for";
}

// An export, a dictation and a call's files that never finish.
void hang_every_task() {
    auto& exports = video_export::export_queue();
    {
        std::lock_guard lock(exports.lock);
        // No worker holds any of these flags, so nothing can end the tasks early and each wait
        // runs to its limit.
        exports.running_cancel = std::make_shared<std::atomic<bool>>(false);
    }
    lib::states().get<dictation::Dictation>().running->store(true);
    lib::states().get<calls::Calls>().finishing = std::make_shared<std::atomic<bool>>(false);
}

// What the log says when every task outlasts its bound, in the tasks' order.
const std::vector<std::string> kEveryTaskOutwaited = {
        "INFO выход: прерываю выгрузку ролика",
        "WARN выход: выгрузка не успела убрать за собой",
        "INFO выход: доигрываю диктовку",
        "INFO созвон: жду, пока запись ляжет на диск",
        "WARN созвон: запись не успела сохраниться за отведённое время — выходим",
};

TEST_F(ExitTasksTest, TasksRunInTheirOrderEachWithItsOwnBound) {
    hang_every_task();
    app::run_exit_tasks(app);
    // The waits follow one another, so they add up to 165 s.
    EXPECT_EQ(app.fake_clock().elapsed(), 15s + 30s + 120s);
    EXPECT_EQ(log_entries(), kEveryTaskOutwaited);
}

// The session manager's wait is short: the recording is told first and its
// files' time runs beside the other waits; whatever hangs, the process ends
// by the road's bound, well inside the manager's 90 s.
TEST_F(ExitTasksTest, TheSessionEndRoadWaitsForTheCallBesideTheOtherTasks) {
    hang_every_task();
    EXPECT_EQ(app::session_end_bound(), app::kSessionEndLimit);
    app::run_session_end_tasks(app);
    // 45 s instead of 165 s: the call's time starts before the export and dictation waits and has
    // run out by the time they end, so it adds nothing. The log still lists the tasks in the same
    // order as for a quit.
    EXPECT_EQ(app.fake_clock().elapsed(), 15s + 30s);
    EXPECT_LT(app.fake_clock().elapsed(), app::kSessionEndLimit);
    EXPECT_EQ(log_entries(), kEveryTaskOutwaited);
}

// A finish under way whose work files are whole holds a session's end a
// moment only (the next start can do the rest); one still closing its files
// holds it their whole time, and a quit waits for either to the end.
TEST_F(ExitTasksTest, AFinishWithWholeFilesHoldsASessionsEndAMomentOnly) {
    struct Row {
        bool files_closed;
        std::chrono::seconds session_end, quit;
    };
    // The log keeps growing from one row to the next, so the test compares this count before and
    // after a call, as it does with the clock.
    const auto left_told = [] {
        const auto entries = log_entries();
        return std::count(entries.begin(), entries.end(),
                          "INFO созвон: запись на диске, остальное доделает следующий запуск");
    };
    // The rows differ in the session's end alone: whole files get the short finish time, open ones
    // the time to close them. The quit takes the full files time in both.
    for (const auto& row : {Row{true, app::kSessionEndFinishTime, app::kCallFilesTime},
                            Row{false, app::kCallCloseTime, app::kCallFilesTime}}) {
        SCOPED_TRACE(row.files_closed);
        auto& calls = lib::states().get<calls::Calls>();
        calls.finishing = std::make_shared<std::atomic<bool>>(false);
        calls.finishing_files_closed = std::make_shared<std::atomic<bool>>(row.files_closed);
        const auto from = app.fake_clock().elapsed();
        const auto told = left_told();
        app::run_session_end_tasks(app);
        EXPECT_EQ(app.fake_clock().elapsed() - from, row.session_end);
        // The line that leaves the rest to the next start appears when the files are whole; with
        // files still open it would promise something the next start might be unable to do.
        EXPECT_EQ(left_told() - told, row.files_closed ? 1 : 0);
        app::run_exit_tasks(app);
        // Both calls count from the same starting point, so this is the sum of the two waits: the
        // session's end does not use up any of the quit's time.
        EXPECT_EQ(app.fake_clock().elapsed() - from, row.session_end + row.quit);
        // SetUp does not run between rows, so what would carry over into the next one is cleared
        // by hand.
        calls.leaving.store(false);
        calls.finishing_files_closed.reset();
    }
}

// Returns the one-letter state from the process's stat file, or '?' if the file cannot be read or
// is too short. The command name before it stands in parentheses and may itself hold spaces or a
// ')', so the search starts from the last one: in "12 (a) b) T 1" the letter two places after it
// is 'T'.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(ExitTasksTest, FrozenCompressionIsThawed) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The child must not return into the test code; it sleeps here until it is killed at the
        // end.
        for (;;) ::pause();
    }
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // The stop signal takes effect some time after kill returns, so the test waits for 'T';
    // otherwise the later check for a thawed process could pass on one that had not stopped yet.
    ASSERT_TRUE(FakeApp::wait_until([&] { return process_state(child) == 'T'; }));
    {
        auto& pause = compress::pause_state();
        std::lock_guard lock(pause.lock);
        pause.paused = true;
        pause.pid = static_cast<std::uint32_t>(child);
        // The frozen pid equals the running one, which marks this very process as the one to be
        // thawed.
        pause.frozen = pause.pid;
    }
    // A compression child stays registered as pausable until it is reaped.
    ffmpeg::register_pausable(static_cast<std::uint32_t>(child), ffmpeg::Pausable::Compression);
    app::run_exit_tasks(app);
    EXPECT_TRUE(FakeApp::wait_until([&] { return process_state(child) != 'T'; }));
    EXPECT_FALSE(compress::pause_state().paused);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO сжатие разморожено перед выходом"});
    // Done before the child is killed and reaped, because after that the system may give its pid
    // to an unrelated process.
    ffmpeg::unregister_pausable(static_cast<std::uint32_t>(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(ExitTasksTest, ExitAfterTasksAsksTheLoopOrEndsTheProcess) {
    app::exit_after_tasks(app);
    EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
    EXPECT_TRUE(app.exits().empty());

    // With no loop left to take a request, the process has to be ended directly, with the same
    // code 0.
    app.loop_running = false;
    app::exit_after_tasks(app);
    EXPECT_EQ(app.exits(), std::vector<int>{0});
}

// The quit from the tray or the page runs the exit tasks on a thread of its
// own; work still busy after they gave up must not have them run again.
TEST_F(ExitTasksTest, ExitRequestAfterTheTasksGaveUpGoesAhead) {
    {
        auto& c = ui_close::coordinator();
        std::lock_guard lock(c.lock);
        // Marks the quit as already under way, as it is when the tasks run on their own thread.
        c.quitting = true;
    }
    lib::states().get<dictation::Dictation>().running->store(true);
    app::exit_after_tasks(app);
    EXPECT_EQ(app.fake_clock().elapsed(), 30s);
    lib::ExitRequest request{0};
    app::on_exit_requested(app, request);
    // The dictation is still marked as running here, so what lets the request through is that the
    // tasks have had their turn, not that the work is done.
    EXPECT_FALSE(request.prevented);
}

}  // namespace
