/*
 * Checks small commands that answer the page directly: version and load logging, settings,
 * permissions, update status, the editor's open request, the countdown and the window and closing
 * controls. Each test prepares state on disk, in a process-wide object or in a FakeWebview, calls
 * the command by name, then compares the answer with what the state or the log shows. Process-wide
 * state outlives a single test, so tests that change it put it back or leave nothing pending.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "config/config.h"
#include "logs/log.h"
#include "platform/process.h"
#include "screenrec/countdown.h"
#include "support/command_call.h"
#include "support/temp_env.h"
#include "video_edit/open_request.h"

namespace {

using testsupport::call_command;
using testsupport::FakeWebview;
using testsupport::read_text;
using testsupport::write_text;

class InlineCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
    // Replaces the whole settings file, so a test can describe several starting points one after
    // another.
    void write_config(const nlohmann::json& settings) { write_text(env.data_dir() / "config.json", settings.dump()); }
    nlohmann::json stored_config() { return nlohmann::json::parse(read_text(env.data_dir() / "config.json")); }
};

TEST_F(InlineCommands, AppVersionAnswersTheVersionAndLogsEachLoad) {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call_command("app_version").value(), "3.8.0");
    const std::string log = read_text(logs::log_path());
    std::size_t lines = 0;
    // Counts occurrences; starting the next search one byte further keeps it from finding the same
    // one again.
    for (auto pos = log.find("[INFO] интерфейс загрузился"); pos != std::string::npos;
         pos = log.find("[INFO] интерфейс загрузился", pos + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);
}

TEST_F(InlineCommands, UiReadyLogsTheTimeSinceTheProcessStartedEachLoad) {
    // Measured before the first call, it is the lower bound. The chain checked below is this
    // value, the first figure, the second figure, then the time measured at the end.
    const auto since_start = platform::ms_since_process_start();
    ASSERT_TRUE(since_start);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(call_command("ui_ready").resolved());
    const std::regex line(R"(\[INFO\] интерфейс готов за (\d+) мс\n)");
    const std::string log = read_text(logs::log_path());
    std::vector<std::uint64_t> figures;
    // The iterator refers to both the text and the expression without copying them, so each is a
    // named variable that outlives the loop.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        figures.push_back(std::stoull((*it)[1].str()));
    ASSERT_EQ(figures.size(), 2u) << log;
    EXPECT_GE(figures[0], *since_start);
    EXPECT_LE(figures[0], figures[1]);
    EXPECT_LE(figures[1], *platform::ms_since_process_start());
}

TEST_F(InlineCommands, GetConfigKeepsPlainNotionTokenAwayFromThePage) {
    // The token is stored in plain text here. The page may learn only that one exists, through
    // token_present, while the neighbouring fields pass through unchanged.
    write_config({{"integrations", {{"notion", {{"token", " secret_abc "}, {"parent", "p"}}}}}, {"ui", {{"x", 1}}}});
    const auto out = call_command("get_config");
    ASSERT_TRUE(out.resolved());
    const auto notion = out.value()["integrations"]["notion"];
    EXPECT_FALSE(notion.contains("token"));
    EXPECT_EQ(notion["token_present"], true);
    EXPECT_EQ(notion["parent"], "p");
    EXPECT_FALSE(notion.contains("token_error"));
    EXPECT_EQ(out.value()["ui"]["x"], 1);
    // The plain token has moved into protected storage.
    EXPECT_FALSE(stored_config()["integrations"]["notion"].contains("token"));
    // Searching the raw answer text catches the token under whatever key it might appear.
    EXPECT_EQ(out.answer.json.find("secret_abc"), std::string::npos);
}

TEST_F(InlineCommands, GetConfigStripsEveryProtectedSecret) {
    write_config({{"integrations", {{"notion", {{"token_protected", "AAAA"}, {"token_scope", "user"}}}}},
                  {"ai", {{"provider", "polza"}, {"keys", {{"polza_enc", "ZW5j"}, {"custom_enc", ""}}}}}});
    const auto out = call_command("get_config");
    ASSERT_TRUE(out.resolved());
    const auto page = out.value();
    // Comparing the whole object also proves that neither the protected value nor its scope is
    // left. From the ai section the complete keys object goes and the provider stays.
    EXPECT_EQ(page["integrations"]["notion"], nlohmann::json({{"token_present", true}}));
    EXPECT_EQ(page["ai"], nlohmann::json({{"provider", "polza"}}));
    EXPECT_EQ(out.answer.json.find("ZW5j"), std::string::npos);
    EXPECT_EQ(out.answer.json.find("AAAA"), std::string::npos);
}

TEST_F(InlineCommands, GetConfigWithoutOrWithEmptyNotionSection) {
    // Without a notion section none is invented. An empty section, or a token that is a number
    // instead of text, is reported as having no token.
    write_config({{"ui", {{"start_minimized", 1}}}});
    EXPECT_EQ(call_command("get_config").value(), nlohmann::json({{"ui", {{"start_minimized", 1}}}}));

    write_config({{"integrations", {{"notion", nlohmann::json::object()}}}});
    EXPECT_EQ(call_command("get_config").value()["integrations"]["notion"], nlohmann::json({{"token_present", false}}));

    write_config({{"integrations", {{"notion", {{"token", 42}}}}}});
    EXPECT_EQ(call_command("get_config").value()["integrations"]["notion"], nlohmann::json({{"token_present", false}}));
}

TEST_F(InlineCommands, GetConfigOfUnreadableSettingsIsAnEmptyObject) {
    // Settings that do not parse give the page an empty object, not an error it would have to
    // handle.
    write_text(env.data_dir() / "config.json", "{ not json");
    EXPECT_EQ(call_command("get_config").value(), nlohmann::json::object());
}

TEST_F(InlineCommands, RequestPermissionKnowsFourIds) {
    for (const char* id : {"screen", "camera", "accessibility", "microphone"})
        EXPECT_TRUE(call_command("request_permission", nlohmann::json{{"id", id}}).value().is_null()) << id;
    // Ids are compared exactly, so "Screen" with a capital is unknown, and the error quotes the id
    // as it was sent.
    for (const char* id : {"Screen", "location", ""})
        EXPECT_EQ(call_command("request_permission", nlohmann::json{{"id", id}}).error(),
                  std::string("неизвестное разрешение «") + id + "»");
}

TEST_F(InlineCommands, UpdateStatusRightAfterStart) {
    // All three fields are present from the start, with empty texts where there is nothing to
    // tell.
    EXPECT_EQ(call_command("get_update_status").value(),
              nlohmann::json({{"stage", "idle"}, {"version", ""}, {"notes", ""}}));
}

TEST_F(InlineCommands, OpenRequestIsTakenOnce) {
    video_edit::set_open_request("/rec/one.mp4");
    // There is room for one request only, and the newer replaces the older. Taking it empties the
    // place, so the second call answers null.
    video_edit::set_open_request("/rec/two.mp4");
    EXPECT_EQ(call_command("video_take_open_request").value(), "/rec/two.mp4");
    EXPECT_TRUE(call_command("video_take_open_request").value().is_null());
}

TEST_F(InlineCommands, CountdownCancelRaisesTheFlag) {
    // The flag is global: it is lowered first so that only the command can have raised it, and
    // lowered again so that later tests do not find a cancelled countdown.
    screenrec::countdown_cancel = false;
    EXPECT_TRUE(call_command("capture_countdown_cancel").value().is_null());
    EXPECT_TRUE(screenrec::countdown_cancel.load());
    screenrec::countdown_cancel = false;
}

TEST_F(InlineCommands, WindowCommandsActOnTheCallingWindow) {
    auto window = std::make_shared<FakeWebview>("main");
    // The label in the arguments names another window and must have no effect; the action lands on
    // the window that made the call.
    EXPECT_TRUE(call_command("window_minimize", nlohmann::json{{"label", "call"}}, window).value().is_null());
    EXPECT_TRUE(call_command("window_close", nlohmann::json::object(), window).value().is_null());
    EXPECT_EQ(window->actions, (std::vector<std::string>{"minimize", "close"}));

    // Twice toggled is back where it was.
    window->actions.clear();
    call_command("window_toggle_maximize", nlohmann::json::object(), window);
    EXPECT_TRUE(window->maximized);
    call_command("window_toggle_maximize", nlohmann::json::object(), window);
    EXPECT_FALSE(window->maximized);
    // Each toggle first asks for the current state and then acts on the answer, so two calls leave
    // four records.
    EXPECT_EQ(window->actions, (std::vector<std::string>{"is_maximized", "maximize", "is_maximized", "unmaximize"}));

    // A window that cannot tell counts as not maximised.
    window->maximized_query_fails = true;
    // The window really is maximised here, so a command that got at the true state would
    // unmaximise it. With the query failing, the last action must be maximize.
    window->maximized = true;
    call_command("window_toggle_maximize", nlohmann::json::object(), window);
    EXPECT_EQ(window->actions.back(), "maximize");
}

TEST_F(InlineCommands, CloseHandshakeWithoutPendingRequest) {
    // With no request pending the answer is null, and cancelling an unknown id is harmless.
    EXPECT_TRUE(call_command("ui_close_pending").value().is_null());
    EXPECT_TRUE(call_command("ui_close_cancel", nlohmann::json{{"requestId", 7}}).value().is_null());
}

TEST_F(InlineCommands, CloseHandshakePendingAndCancelled) {
    auto& c = lib::states().get<ui_close::Coordinator>();
    {
        // The fields are set together under the coordinator's lock. The block ends before the
        // first command, since one that needs the same lock would otherwise wait for this thread.
        std::lock_guard lock(c.lock);
        // Five seconds ahead, so the request does not run out during the calls below.
        c.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        c.request_id = 42;
    }
    EXPECT_EQ(call_command("ui_close_pending").value().value("requestId", 0u), 42u);
    // A stale id changes nothing and logs nothing.
    EXPECT_TRUE(call_command("ui_close_cancel", nlohmann::json{{"requestId", 41}}).value().is_null());
    // Cancelling 41 must leave request 42 pending; only the matching id clears it, after which the
    // answer is null again.
    EXPECT_EQ(call_command("ui_close_pending").value().value("requestId", 0u), 42u);
    EXPECT_TRUE(call_command("ui_close_cancel", nlohmann::json{{"requestId", 42}}).value().is_null());
    EXPECT_TRUE(call_command("ui_close_pending").value().is_null());
    // The log is the second witness: the cancellation of 42 is recorded, the stale 41 is not.
    EXPECT_NE(read_text(logs::log_path()).find("[INFO] закрытие: интерфейс отменил запрос 42"), std::string::npos);
    EXPECT_EQ(read_text(logs::log_path()).find("отменил запрос 41"), std::string::npos);
}

}  // namespace
