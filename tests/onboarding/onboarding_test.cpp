#include "onboarding/onboarding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/catalog.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TempEnvTest;
using testsupport::write_text;

class OnboardingFirstRun : public TempEnvTest {};

TEST_F(OnboardingFirstRun, CompletedSettingAloneDecides) {
    // Traces everywhere: they must not matter while the setting exists.
    write_text(env.data_dir() / "config.json", "{}");
    write_text(env.data_dir() / "transcripts" / "a.json", "{}");
    struct Case {
        json completed;
        bool first_run;
    };
    const Case cases[] = {
            {false, true},
            {true, false},
            {0.7, false},
            {0.5, false},
            {0.49, true},
            {0, true},
            {1, false},
            {"yes", true},
            {nullptr, true},
            {json::array({true}), true},
            {json::object(), true},
    };
    for (const auto& c : cases) {
        const json settings = {{"onboarding", {{"completed", c.completed}}}};
        EXPECT_EQ(onboarding::is_first_run(settings), c.first_run) << c.completed.dump();
    }
}

TEST_F(OnboardingFirstRun, TracesOfEarlierUse) {
    const fs::path data = env.data_dir();
    struct Case {
        const char* what;
        std::function<void()> make;
        bool first_run;
    };
    const Case cases[] = {
            {"fresh user, no data folder", [] {}, true},
            {"config.json", [&] { write_text(data / "config.json", "{}"); }, false},
            {"config.json.broken", [&] { write_text(data / "config.json.broken", "x"); }, false},
            {"app.log in the data folder", [&] { write_text(data / "app.log", ""); }, false},
            {"log only in logs/", [&] { write_text(data / "logs" / "app.log", "line\n"); }, true},
            {"transcript in capitals", [&] { write_text(data / "transcripts" / "call.JSON", "{}"); }, true},
            {"transcript", [&] { write_text(data / "transcripts" / "call.json", "{}"); }, false},
            {"hidden .json file", [&] { write_text(data / "transcripts" / ".json", "{}"); }, true},
            {"folder named like a transcript", [&] { fs::create_directories(data / "transcripts" / "old.json"); },
             false},
            {"other files in transcripts", [&] { write_text(data / "transcripts" / "call.json.tmp", ""); }, true},
            {"transcripts is a file", [&] { write_text(data / "transcripts", "x"); }, true},
            {"a recognition model placed by hand",
             [&] {
                 for (const char* f : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"})
                     write_text(models::repo_dir(models::kParakeetModel) / f, "x");
             },
             true},
    };
    for (const auto& c : cases) {
        fs::remove_all(data);
        c.make();
        EXPECT_EQ(onboarding::is_first_run(json::object()), c.first_run) << c.what;
    }
}

TEST_F(OnboardingFirstRun, OnboardingMemberWithoutCompletedFallsBackToTraces) {
    EXPECT_TRUE(onboarding::is_first_run(json{{"onboarding", {{"step", 2}}}}));
    EXPECT_TRUE(onboarding::is_first_run(json{{"onboarding", true}}));
    write_text(env.data_dir() / "config.json", "{}");
    EXPECT_FALSE(onboarding::is_first_run(json{{"onboarding", true}}));
    EXPECT_FALSE(onboarding::is_first_run(json::array()));
}

TEST_F(OnboardingFirstRun, ContextMenuLaunchSuppressesWizard) {
    ASSERT_TRUE(onboarding::is_first_run(json::object()));
    onboarding::set_skip_wizard_this_run();
    EXPECT_TRUE(onboarding::wizard_skipped_this_run());
    EXPECT_FALSE(onboarding::is_first_run(json{{"onboarding", {{"completed", false}}}}));
    // The flag lives for the process; put it back for the tests that follow.
    onboarding::skip_wizard_this_run.store(false);
}

TEST(OnboardingPlatformInfo, FixedMembersInFixedOrder) {
    const std::pair<onboarding::BuiltFeatures, std::string> cases[] = {
            {{true, true, true},
             R"({"os":"linux","calls":true,"contextMenu":true,"callsCaptureAllAudio":true,"dictation":true,)"
             R"("gpuChoice":false,"needsPermissionHints":false,"arch":"x86_64","translated":false})"},
            {{false, false, true},
             R"({"os":"linux","calls":false,"contextMenu":true,"callsCaptureAllAudio":false,"dictation":false,)"
             R"("gpuChoice":false,"needsPermissionHints":false,"arch":"x86_64","translated":false})"},
            {{true, false, false},
             R"({"os":"linux","calls":true,"contextMenu":false,"callsCaptureAllAudio":true,"dictation":false,)"
             R"("gpuChoice":false,"needsPermissionHints":false,"arch":"x86_64","translated":false})"},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(onboarding::platform_info(built).dump(), expected);
}

}  // namespace
