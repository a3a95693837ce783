#include <gtest/gtest.h>

#include "jobs/app_state.h"
#include "commands/maintenance.h"
#include "app/run_events.h"
#include "lib/state_store.h"
#include "models/models_fixture.h"
#include "support/app_states.h"
#include "support/fake_app.h"

namespace {

using testsupport::FakeApp;

class DownloadAll : public modeltest::HubTest {
protected:
    void SetUp() override {
        modeltest::HubTest::SetUp();
        testsupport::reset_app_states();
    }
    std::atomic<bool>& busy() { return lib::states().get<commands::AppState>().components_busy; }
    FakeApp app;
};

TEST_F(DownloadAll, RefusedWhileAnotherDownloadHoldsTheFlag) {
    busy() = true;
    const auto refused = commands::start_download_models(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "другая модель уже скачивается");
    EXPECT_TRUE(busy());
    EXPECT_TRUE(done_events().empty());
    busy() = false;
}

TEST_F(DownloadAll, FetchesWhatIsMissingAndAlwaysReleasesTheFlag) {
    // Nothing on disk and nothing on the hub: every component fails, and the
    // outcome reaches the pages only as "models:done".
    ASSERT_TRUE(commands::start_download_models(app));
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy(); }));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_FALSE(requested().empty());

    // Once the flag is free a new download is accepted.
    ASSERT_TRUE(commands::start_download_models(app));
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy() && done_events().size() == 2; }));
}

class Restart : public ::testing::Test {
protected:
    void SetUp() override { testsupport::reset_app_states(); }
    FakeApp app;
};

TEST_F(Restart, AsksTheShellToRestartAfterTheExitTasks) {
    commands::start_restart_app(app);
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    // The process itself is ended by the shell, never here.
    EXPECT_TRUE(app.exits().empty());
}

TEST_F(Restart, NothingHappensWhenTheRunLoopIsGone) {
    app.loop_running = false;
    commands::restart_app_thread(app);
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    EXPECT_TRUE(app.exits().empty());
}

}  // namespace
