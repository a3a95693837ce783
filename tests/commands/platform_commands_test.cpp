#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/run_events.h"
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
    const std::string kInfo =
        R"({"os":"linux","calls":true,"contextMenu":true,"callsCaptureAllAudio":true,"dictation":true,)"
        R"("gpuChoice":true,"needsPermissionHints":false,"arch":"x86_64","translated":false,"modelsDir":")" +
        (env.data_dir() / "models").string() + "\"}";
    for (const auto& body : {commands::Body(json::object()), commands::Body(json{{"x", 1}}), commands::Body(commands::Bytes{9})}) {
        EXPECT_EQ(call_command("platform_info", body).answer.json, kInfo);
        EXPECT_EQ(call_command("list_permissions", body).answer.json, "[]");
    }
}

TEST_F(PlatformCommands, RestartAnswersFirstAndAsksTheShellAfterTheExitTasks) {
    testsupport::reset_app_states();
    auto& app = testsupport::make_fake_app();
    lib::set_app(&app);
    const auto out = call_command("restart_app", commands::Body(commands::Bytes{1}));
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value(), json(nullptr));
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return !app.exit_requests().empty(); }));
    EXPECT_EQ(app.exit_requests(), std::vector<int>{lib::kRestartCode});
    EXPECT_TRUE(app.exits().empty()) << "the shell ends the process, never the command";
    lib::set_app(nullptr);
}

}  // namespace
