/*
 * Starts a restart against a fake app and checks that it ends in one exit request carrying the
 * restart code, with no direct process exit.
 */
#include <gtest/gtest.h>

#include "lib/exit_flags.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "ui_close/close.h"

namespace {

using testsupport::FakeApp;

class Restart : public ::testing::Test {
protected:
    void SetUp() override { testsupport::reset_app_states(); }
    FakeApp app;
};

TEST_F(Restart, AsksTheShellToRestartAfterTheExitTasks) {
    ui_close::start_restart(app);
    // The request may arrive after start_restart returns, so the test polls for it before
    // comparing.
    ASSERT_TRUE(FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    // The process itself is ended by the shell, never here.
    EXPECT_TRUE(app.exits().empty());
}

TEST_F(Restart, NothingHappensWhenTheRunLoopIsGone) {
    app.loop_running = false;
    ui_close::restart_thread(app);
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    EXPECT_TRUE(app.exits().empty());
}

}  // namespace
