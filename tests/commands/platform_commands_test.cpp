/*
 * Checks the commands that describe the platform and the one that restarts the app. The platform
 * answers are compared as whole text, the feature flags are worked out from a callback that says
 * which commands are built, and the restart is followed through a fake app that records exit
 * requests. The restart test sets the global app pointer and has to clear it again at its end.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/platform_commands.h"
#include "lib/app.h"
#include "app/run_events.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using json = nlohmann::json;
using testsupport::call_command;

class PlatformCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
};

TEST_F(PlatformCommands, AnswersAreConstantsOfTheBuildAndTheModelsFolder) {
    // Calls and dictation have their commands in this build.
    const std::string kInfo =
            R"({"os":"linux","calls":true,"contextMenu":true,"callsCaptureAllAudio":true,"dictation":true,)"
            R"("gpuChoice":false,"needsPermissionHints":false,"arch":"x86_64","translated":false,"modelsDir":")" +
            (env.data_dir() / "models").string() + "\"}";
    // An empty object, an unknown argument and a raw byte all give the same answer, so the body
    // has no influence on it.
    for (const auto& body :
         {commands::Body(json::object()), commands::Body(json{{"x", 1}}), commands::Body(commands::Bytes{9})}) {
        EXPECT_EQ(call_command("platform_info", body).answer.json, kInfo);
        EXPECT_EQ(call_command("list_permissions", body).answer.json, "[]");
    }
}

TEST_F(PlatformCommands, AFlagIsOnOnlyWhenEveryCommandOfItsPagesIsBuilt) {
    struct Case {
        const char* missing;  // the one command not built; empty: all are
        bool calls, dictation, context_menu;
    };
    // Each row takes one command away and names the flag that must fall with it. Without
    // calls_start, calls is false and the other two stay true; ai_chat belongs to none of the
    // three, so its absence changes nothing.
    const Case cases[] = {
            {"", true, true, true},
            {"calls_start", false, true, true},
            {"set_call_rule", false, true, true},
            {"dictation_stop", true, false, true},
            {"set_dictation_enabled", true, false, true},
            {"set_hotkey", true, false, true},
            {"set_context_menu", true, true, false},
            {"ai_chat", true, true, true},
    };
    for (const auto& c : cases) {
        const auto built = commands::built_features([&](std::string_view name) { return name != c.missing; });
        EXPECT_EQ(built.calls, c.calls) << c.missing;
        EXPECT_EQ(built.dictation, c.dictation) << c.missing;
        EXPECT_EQ(built.context_menu, c.context_menu) << c.missing;
    }
    // The names are the table's own: a renamed command cannot slip through.
    std::vector<std::string> asked;
    (void)commands::built_features([&](std::string_view name) {
        // Answering yes to every name keeps a check from ending early at a no, so the list comes
        // out complete.
        asked.emplace_back(name);
        return true;
    });
    for (const auto& name : asked) EXPECT_NE(commands::find_command(name), nullptr) << name;
    // The number pins the list: tying one more command to a flag has to be matched here.
    EXPECT_EQ(asked.size(), 14u);
}

TEST_F(PlatformCommands, RestartAnswersFirstAndAsksTheShellAfterTheExitTasks) {
    testsupport::reset_app_states();
    auto& app = testsupport::make_fake_app();
    lib::set_app(&app);
    const auto out = call_command("restart_app", commands::Body(commands::Bytes{1}));
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value(), json(nullptr));
    // The exit request may come after the answer, so the test waits for it before looking at the
    // list.
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    EXPECT_TRUE(app.exits().empty()) << "the shell ends the process, never the command";
    lib::set_app(nullptr);
}

}  // namespace
