#include <gtest/gtest.h>

#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

using json = nlohmann::json;
using testsupport::call_command;

class PlatformCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
};

TEST_F(PlatformCommands, AnswersAreConstantsOfTheBuildInTheirOrder) {
    const char* kInfo =
        R"({"os":"linux","calls":true,"contextMenu":true,"callsCaptureAllAudio":true,"dictation":true,)"
        R"("gpuChoice":true,"needsPermissionHints":false,"arch":"x86_64","translated":false})";
    for (const auto& body : {commands::Body(json::object()), commands::Body(json{{"x", 1}}), commands::Body(commands::Bytes{9})}) {
        EXPECT_EQ(call_command("platform_info", body).answer.json, kInfo);
        EXPECT_EQ(call_command("list_permissions", body).answer.json, "[]");
    }
}

}  // namespace
