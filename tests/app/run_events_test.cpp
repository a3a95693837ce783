/*
 * Passes exit requests and the final exit event to the app's handlers and checks what they decide,
 * log and send to the page. A request is held back or let through according to its code, the main
 * window, whether quitting is already decided and whether work is running. The exit event marks
 * the program as exiting, logs interrupted compressions and ends the process, unless a restart was
 * asked for. The flags and the close coordinator are shared by the whole process, which is why
 * SetUp resets them.
 */
#include "app/run_events.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "dictation/dictation.h"
#include "ffmpeg/pausable.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "app/tray.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "ui_close/close.h"

namespace {
using testsupport::FakeApp;
using testsupport::log_entries;

class RunEventsTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::reset_app_states(); }

    static void set_quitting() {
        auto& c = ui_close::coordinator();
        std::lock_guard lock(c.lock);
        c.quitting = true;
    }

    // An empty code stands for the last window closing, 0 for an explicit exit and kRestartCode
    // for a restart. The handler answers by changing the request it is given, so that request is
    // returned.
    lib::ExitRequest decide(std::optional<int> code) {
        lib::ExitRequest request{code};
        app::on_exit_requested(app, request);
        return request;
    }

    FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

TEST_F(RunEventsTest, LastWindowClosedKeepsTheProgramInTheTray) {
    ASSERT_TRUE(config::update([](config::Config& s) { config::set_path(s, "dictation.enabled", true); }));
    EXPECT_TRUE(decide(std::nullopt).prevented);
}

TEST_F(RunEventsTest, ClosingWindowsNeverEndsTheProgramByItself) {
    // Here dictation isn't switched on, unlike above: staying in the tray doesn't depend on it.
    EXPECT_TRUE(decide(std::nullopt).prevented);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(RunEventsTest, ExplicitExitWithTheMainWindowOpenAsksThePage) {
    app.add_window("main");
    EXPECT_TRUE(decide(0).prevented);
    const auto asked = events.payloads("ui:close-requested");
    ASSERT_EQ(asked.size(), 1u);
    std::lock_guard lock(ui_close::coordinator().lock);
    EXPECT_EQ(ui_close::coordinator().mode, ui_close::kQuit);
    // The coordinator outlives this test, so no deadline of the unanswered question is left in it.
    ui_close::coordinator().deadline.reset();
}

TEST_F(RunEventsTest, ExitGoesAheadOnceQuitIsDecidedAndNothingIsBusy) {
    app.add_window("main");
    set_quitting();
    EXPECT_FALSE(decide(0).prevented);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(RunEventsTest, BusyWorkHoldsTheExitBackOnlyOnce) {
    set_quitting();
    // Stands for a dictation in progress; quitting is already decided, so this flag alone holds
    // the first request back.
    lib::states().get<dictation::Dictation>().running->store(true);
    EXPECT_TRUE(decide(0).prevented);
    EXPECT_TRUE(lib::exit_thread_started.load());
    EXPECT_FALSE(decide(0).prevented) << "a second request goes ahead though still busy";
    lib::states().get<dictation::Dictation>().running->store(false);
    // With the work over, the exit is asked for from another thread, so the test has to wait for
    // it instead of checking at once.
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
}

TEST_F(RunEventsTest, RestartCodeIsNotedAndTheExitEventLeavesTheProcessToTheShell) {
    app.add_window("main");
    const auto request = decide(lib::kRestartCode);
    EXPECT_TRUE(lib::restart_requested.load());
    EXPECT_TRUE(request.prevented) << "asked the page; the shell lets a restart through regardless";
    ui_close::coordinator().deadline.reset();

    app::on_exit(app);
    EXPECT_TRUE(lib::exiting.load());
    EXPECT_TRUE(app.exits().empty());
    EXPECT_TRUE(testsupport::log_entries_starting("INFO выход").empty());
}

TEST_F(RunEventsTest, ExitEventCountsInterruptedCompressionsHidesTheTrayAndEnds) {
    ASSERT_TRUE(tray::install(app));
    ffmpeg::register_pausable(101, ffmpeg::Pausable::Compression);
    ffmpeg::register_pausable(102, ffmpeg::Pausable::Compression);
    app::on_exit(app);
    // Taken out after on_exit has counted them; left in, they would add to the counts of later
    // tests.
    ffmpeg::unregister_pausable(101);
    ffmpeg::unregister_pausable(102);
    EXPECT_TRUE(lib::exiting.load());
    EXPECT_FALSE(app.tray->visible);
    EXPECT_EQ(log_entries(),
              (std::vector<std::string>{"INFO выход: сжатие остановлено, продолжится при следующем запуске (2 FFmpeg)",
                                        "INFO выход"}));
    EXPECT_EQ(app.exits(), std::vector<int>{0});
}

// Only compressions resume at the next start: a preview's ffmpeg (an
// editor opened, a video played) is not counted as one.
TEST_F(RunEventsTest, ExitEventCountsOnlyCompressions) {
    struct Case {
        std::vector<ffmpeg::Pausable> running;
        std::vector<std::string> logged;
    };
    const std::string line = "INFO выход: сжатие остановлено, продолжится при следующем запуске (1 FFmpeg)";
    const std::vector<Case> cases = {
            {{ffmpeg::Pausable::Preview}, {"INFO выход"}},
            {{ffmpeg::Pausable::Preview, ffmpeg::Pausable::Preview}, {"INFO выход"}},
            {{ffmpeg::Pausable::Preview, ffmpeg::Pausable::Compression}, {line, "INFO выход"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.logged));
        // Each case must see its own lines alone. The last one registers 201 as a preview and 202
        // as a compression, so the count logged is 1.
        std::filesystem::remove(logs::log_path());
        for (std::size_t i = 0; i < c.running.size(); ++i) ffmpeg::register_pausable(201 + i, c.running[i]);
        app::on_exit(app);
        for (std::size_t i = 0; i < c.running.size(); ++i) ffmpeg::unregister_pausable(201 + i);
        EXPECT_EQ(log_entries(), c.logged);
    }
}

TEST_F(RunEventsTest, ExitEventWithoutPausableProcessesWritesOnlyTheLastLine) {
    // No tray was installed here, so on_exit has to manage without one to hide.
    app::on_exit(app);
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO выход"});
}

}  // namespace
