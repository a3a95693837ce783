#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "models/components.h"
#include "jobs/app_state.h"
#include "commands/dispatcher.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "storage/areas.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"
#include "youtube/login.h"

namespace {

using testsupport::call_command;

// Commands whose subsystem is not built yet. Building one removes its name here
// and puts its handler into the command table.
class CommandTable : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        // Commands without arguments run their bodies, and some reach the shell.
        lib::set_app(&app);
        saved_hooks = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
    }
    void TearDown() override {
        lib::set_app(nullptr);
        lib::app_hooks() = saved_hooks;
    }
    lib::AppHooks saved_hooks;
    testsupport::FakeApp app;
};

TEST_F(CommandTable, EveryCommandIsRoutedAndAnswered) {
    std::vector<std::string> names;
    for (const auto& c : commands::command_table()) names.emplace_back(c.name);
    ASSERT_EQ(names.size(), 192u);
    // A component download of its own keeps download_models from reaching the network.
    auto& busy = models::components_gate().busy;
    busy = true;
    for (const auto& name : names) {
        const auto out = call_command(name, commands::Body(commands::Bytes{}));
        EXPECT_TRUE(out.routed) << name;
        EXPECT_NE(out.answer.kind, commands::Answer::Kind::Released) << name;
    }
    busy = false;
    // storage_scan measures on after its answer; it ends before the data folder goes.
    for (int i = 0; i < 1000 && storage::scan_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // restart_app's thread ends by asking the shell for the restart.
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    // The sign-in window youtube_login opened ends its thread once closed.
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return app.has_window(youtube::kLoginLabel); }));
    testsupport::EventRecorder events;
    app.destroy_window(youtube::kLoginLabel);
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return !events.payloads("youtube:login").empty(); }));
}

TEST_F(CommandTable, EveryCommandHasItsHandler) {
    for (const auto& c : commands::command_table()) EXPECT_TRUE(c.handler) << c.name;
}

TEST_F(CommandTable, OnlyExactNamesAreRecognised) {
    for (const std::string name : {"App_version", "app_version ", " app_version", "history", "history_", "",
                                   "app_versio", "app_version\n", "plugin:event|listen"}) {
        const auto out = call_command(name, nlohmann::json::object());
        EXPECT_FALSE(out.routed) << name;
        EXPECT_EQ(out.answer.kind, commands::Answer::Kind::Released) << name;
        EXPECT_EQ(commands::find_command(name), nullptr) << name;
    }
    ASSERT_NE(commands::find_command("history_list"), nullptr);
    EXPECT_EQ(commands::find_command("history_list")->name, "history_list");
}

TEST_F(CommandTable, ModesAddUpAsThePagesExpectThem) {
    int sync = 0, thread = 0, task = 0, async = 0, blocking = 0, in_turn = 0;
    for (const auto& c : commands::command_table()) {
        switch (c.mode) {
            case commands::Mode::Sync:
                ++sync;
                break;
            case commands::Mode::SyncThread:
                ++thread;
                break;
            case commands::Mode::SyncTask:
                ++task;
                break;
            case commands::Mode::Async:
                ++async;
                break;
            case commands::Mode::AsyncBlocking:
                ++blocking;
                break;
            case commands::Mode::AsyncInTurn:
                ++in_turn;
                break;
        }
    }
    EXPECT_EQ(sync, 114);
    EXPECT_EQ(thread, 9);
    EXPECT_EQ(task, 2);
    EXPECT_EQ(async + blocking + in_turn, 67);
    EXPECT_EQ(blocking, 41);
    // The history's commands, which wait for its lock, run in turn off the window's thread.
    EXPECT_EQ(in_turn, 10);
}

}  // namespace
