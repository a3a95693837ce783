// The recording window's and the camera bubble's commands through the
// dispatcher: views, fitting, privacy ids, navigation of the main window,
// window starts refused before the body, frames as raw bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calls/calls.h"
#include "campreview/bubble.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "recwin/view.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

// Runs the window commands against a fake app and records what they send out: the events, and the
// calls that open the main window. Hooks, app pointer and the bubble's dismissed flag are shared
// by the whole process, so each test sets them and puts them back.
class RecwinCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The states outlive a single test, so Calls is added by the first one that finds it
        // missing.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        // The hook set below captures this; the saved copy must return in TearDown, or a later
        // call would reach a fixture that is gone.
        saved_hooks = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
        lib::app_hooks().open_main_window = [this](lib::App&, std::string_view reason,
                                                   const std::optional<json>& target) {
            // A missing target is recorded as null. Adding the "main" window makes the next call
            // find it open, which is what the settings test turns on.
            opened.push_back({std::string(reason), target.value_or(nullptr)});
            app.add_window("main");
        };
        lib::set_app(&app);
        campreview::dismissed.store(false);
    }
    void TearDown() override {
        // The window is hidden while the app is still set; the pointer and the hooks go after it.
        recwin::hide_rec_window(app);
        campreview::dismissed.store(false);
        lib::set_app(nullptr);
        lib::app_hooks() = saved_hooks;
    }
    std::vector<std::pair<std::string, json>> opened;
    lib::AppHooks saved_hooks;
    // gtest builds the fixture object before it calls SetUp, so the app exists by the time SetUp
    // hands out its address.
    testsupport::FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

TEST_F(RecwinCommands, ViewsStoredShownAndForgotten) {
    // With no view stored, the command answers with the pick view.
    EXPECT_EQ(call_command("rec_view").value(), (json{{"view", "pick"}}));
    EXPECT_TRUE(call_command("rec_show_pick").resolved());
    EXPECT_TRUE(app.window_visible("rec").value_or(false));
    EXPECT_EQ(events.payloads("rec:view").back(), (json{{"view", "pick"}}));
    recwin::set_view(app, {{"view", "error"}, {"text", "Нет"}, {"retry_pick", true}});
    EXPECT_EQ(call_command("rec_view").value()["text"], "Нет");
    EXPECT_TRUE(call_command("rec_fit", {{"height", 100}}).resolved());
    // A height of 100 gives a window of 140, and the two refused calls below must leave that 140
    // alone.
    EXPECT_EQ(app.bounds["rec"].h, 140);
    EXPECT_TRUE(call_command("rec_fit", {{"height", nullptr}}).rejected());
    EXPECT_TRUE(call_command("rec_fit", json::object()).rejected());
    EXPECT_EQ(app.bounds["rec"].h, 140);
    EXPECT_TRUE(call_command("rec_close").resolved());
    // Closing hides the window and does not destroy it. value_or(true) makes an unknown visibility
    // fail the check as well.
    EXPECT_TRUE(app.has_window("rec"));
    EXPECT_FALSE(app.window_visible("rec").value_or(true));
    // The error view set above is forgotten on close, so the next opening starts from the choice
    // again.
    EXPECT_EQ(call_command("rec_view").value(), (json{{"view", "pick"}}));
}

TEST_F(RecwinCommands, OnlyTheThreePrivacyIdsAreKnown) {
    // An empty text means success. The ids are compared with case, so "Camera" is as unknown as an
    // empty id.
    const std::pair<json, std::string> cases[] = {
            {"microphone", ""},
            {"screen", ""},
            {"camera", ""},
            {"Camera", "неизвестное разрешение"},
            {"", "неизвестное разрешение"},
            {"accessibility", "неизвестное разрешение"},
    };
    for (const auto& [id, error] : cases) {
        const auto out = call_command("rec_open_privacy", {{"id", id}});
        EXPECT_EQ(out.error(), error) << id;
        if (error.empty()) {
            EXPECT_EQ(out.value(), nullptr) << id;
        }
    }
    EXPECT_TRUE(call_command("rec_open_privacy", {{"id", 3}}).rejected());
}

TEST_F(RecwinCommands, SettingsOpenTheMainWindowThereOrMoveAnOpenOne) {
    recwin::set_view(app, {{"view", "error"}, {"text", "Папка не та"}});
    EXPECT_TRUE(call_command("rec_open_settings").resolved());
    EXPECT_FALSE(app.window_visible("rec").value_or(true));
    const json settings = {{"screen", "settings"}, {"page", "recording"}};
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::string, json>{"окно записи: сменить папку", settings}));
    // The main window was not open, so the target went along with the opening, and no navigate
    // event may repeat it.
    EXPECT_TRUE(events.payloads("navigate").empty());

    // Now the main window exists: raised without a target, then told where to go.
    EXPECT_TRUE(call_command("rec_open_settings").resolved());
    ASSERT_EQ(opened.size(), 2u);
    // For an open window the two roads swap: the hook gets no target, and the navigate event
    // carries it.
    EXPECT_EQ(opened[1].second, nullptr);
    EXPECT_EQ(events.payloads("navigate"), std::vector<json>{settings});
    // The call pill's "Open" takes the same road to the history.
    EXPECT_TRUE(call_command("open_history").resolved());
    EXPECT_EQ(opened.back(), (std::pair<std::string, json>{"кнопка «Открыть» в плашке созвона", nullptr}));
    EXPECT_EQ(events.payloads("navigate").back(), (json{{"screen", "history"}}));
}

TEST_F(RecwinCommands, AWindowStartWithBadArgumentsNeverReachesTheStart) {
    // A fraction, a negative pid, a string and a missing hwnd are all refused. 4294967296 is 2^32,
    // one more than the largest 32-bit unsigned number.
    const json cases[] = {{{"hwnd", 1.5}, {"pid", 1}},
                          {{"hwnd", 1}, {"pid", -1}},
                          {{"hwnd", 1}, {"pid", 4294967296}},
                          {{"hwnd", "1"}, {"pid", 1}},
                          {{"pid", 1}}};
    for (const auto& args : cases) {
        EXPECT_TRUE(call_command("rec_start_window", args).rejected()) << args;
        // A start that refuses does send a rec:view event, as the last call of this test shows, so
        // silence here proves that the start was not reached.
        EXPECT_TRUE(events.payloads("rec:view").empty()) << args;
    }
    // A window that is not there: the start refuses and shows why.
    const auto gone = call_command("rec_start_window", {{"hwnd", 12345}, {"pid", 1}});
    EXPECT_EQ(gone.error(), "Этого окна уже нет. Выберите окно заново.");
    ASSERT_FALSE(events.payloads("rec:view").empty());
    // The error view offers to pick again, since the arguments were well formed and just the
    // window was missing.
    EXPECT_EQ(events.payloads("rec:view").back()["retry_pick"], true);
}

TEST_F(RecwinCommands, FramesAreRawBytesAndStopAfterTheUsersClose) {
    auto frame = call_command("campreview_frame");
    EXPECT_EQ(frame.answer.kind, commands::Answer::Kind::Bytes);
    // Without a snapshot the answer is still of the bytes kind, merely empty, and not an error.
    EXPECT_TRUE(frame.answer.bytes.empty());
    fs::create_directories(campreview::snapshot_path().parent_path());
    testsupport::write_text(campreview::snapshot_path(), "jpeg");
    frame = call_command("campreview_frame");
    EXPECT_EQ(std::string(frame.answer.bytes.begin(), frame.answer.bytes.end()), "jpeg");
    app.add_window("campreview");
    EXPECT_TRUE(call_command("campreview_close").resolved());
    EXPECT_EQ(events.payloads("campreview:mode").back(), (json{{"mode", "off"}}));
    // The snapshot is written once more, so the empty frame below comes from the close and not
    // from a missing file.
    testsupport::write_text(campreview::snapshot_path(), "jpeg");
    frame = call_command("campreview_frame");
    EXPECT_EQ(frame.answer.kind, commands::Answer::Kind::Bytes);
    EXPECT_TRUE(frame.answer.bytes.empty());
}

TEST_F(RecwinCommands, StopHidesTheWindowAndAnswersWithNothingRecording) {
    // The stored view speaks of a running phase though nothing is being recorded; stopping must
    // still succeed, hide the window and drop that view.
    recwin::set_view(app, {{"view", "low_disk"}, {"phase", "running"}});
    app.show_window("rec");
    EXPECT_TRUE(call_command("rec_stop").resolved());
    EXPECT_FALSE(app.window_visible("rec").value_or(true));
    EXPECT_EQ(call_command("rec_view").value(), (json{{"view", "pick"}}));
}

}  // namespace
