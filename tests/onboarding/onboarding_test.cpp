#include "onboarding/onboarding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "logs/log.h"
#include "models/catalog.h"
#include "screenrec/recording_dir.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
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

class OnboardingScan : public TempEnvTest {
protected:
    void use_recording_dir(const std::string& dir) {
        write_text(env.data_dir() / "config.json", json{{"recording", {{"dir", dir}}}}.dump());
    }
    std::string log() const { return read_text(logs::log_path()); }
};

TEST_F(OnboardingScan, MovesSideFilesIntoWorkFolder) {
    const fs::path rec = env.root() / "Записи";
    use_recording_dir("  " + rec.string() + "\n");
    for (const char* name : {"call.mp4", "call.sys.m4a", "call.camera.mp4", "call.camera.json",  // moved
                             "Clip.MKV", "Clip.mic.m4a",                                         // moved
                             "lone.webm",                                                        // no side files
                             "solo.camera.mp4", "solo.camera.sys.m4a",  // a camera track is no recording
                             "notes.txt", "notes.sys.m4a"}) {           // not a recording
        write_text(rec / name, name);
    }
    fs::create_directories(rec / "dir.mov");  // a folder is no recording
    write_text(rec / "dir.sys.m4a", "");
    fs::create_symlink(rec / "lone.webm", rec / "link.mp4");  // a link is no recording
    write_text(rec / "link.mic.m4a", "");

    onboarding::recordings_dir_scan();

    const fs::path work = rec / ".velmora";
    for (const char* moved : {"call.sys.m4a", "call.camera.mp4", "call.camera.json", "Clip.mic.m4a"}) {
        EXPECT_TRUE(fs::is_regular_file(work / moved)) << moved;
        EXPECT_FALSE(fs::exists(rec / moved)) << moved;
        EXPECT_EQ(read_text(work / moved), moved);
    }
    for (const char* stays :
         {"call.mp4", "Clip.MKV", "solo.camera.sys.m4a", "notes.sys.m4a", "dir.sys.m4a", "link.mic.m4a"}) {
        EXPECT_TRUE(fs::exists(rec / stays)) << stays;
    }
    EXPECT_NE(log().find("[INFO] спутники ролика: 2 записей переехали в .velmora\n"), std::string::npos) << log();
}

TEST_F(OnboardingScan, BlankSettingScansDefaultFolder) {
    use_recording_dir("   ");
    const fs::path rec = screenrec::default_recording_dir();
    write_text(rec / "meet.mov", "");
    write_text(rec / "meet.mic.m4a", "");

    onboarding::recordings_dir_scan();

    EXPECT_TRUE(fs::exists(rec / ".velmora" / "meet.mic.m4a"));
    EXPECT_NE(log().find("спутники ролика: 1 записей переехали в .velmora"), std::string::npos);
}

TEST_F(OnboardingScan, NothingToMoveOrNoFolderLogsNothing) {
    const fs::path rec = env.root() / "rec";
    use_recording_dir(rec.string());
    onboarding::recordings_dir_scan();  // folder missing

    write_text(rec / "a.mp4", "");
    write_text(rec / ".velmora" / "a.sys.m4a", "");  // already moved earlier
    onboarding::recordings_dir_scan();

    EXPECT_EQ(log().find("спутники ролика"), std::string::npos);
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
