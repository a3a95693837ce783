// A new user's walk in the real webview: a spoken file becomes a transcript
// (generated models placed by hand), the history search finds a spoken word,
// a speaker's new name and the file's name, the export dialog opens, and the
// main window is closed and opened again. The pictures of each stop stay in
// the build folder (walk/) for a look by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "gui/probe_steps.h"
#include "support/asr_models.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;

class Walk : public testsupport::TempEnvTest {};

bool names_file(const nlohmann::json& rows) {
    if (!rows.is_array() || rows.size() != 1) return false;
    return rows[0].get<std::string>().find("Обзор.wav") != std::string::npos;
}

TEST_F(Walk, JobSearchAndExport) {
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "walk";
    fs::create_directories(shots);
    const fs::path program = env.root() / "program";
    testsupport::place_ready_components(program, env.data_dir() / "models");
    testsupport::write_text(env.data_dir() / "config.json",
                            nlohmann::json{{"onboarding", {{"completed", true}}},
                                           {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                           {"language", "ru"},
                                           {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                    .dump());
    // Enough turns that the transcript scrolls.
    std::vector<testsupport::SpokenTurn> turns;
    for (int i = 0; i < 4; ++i) {
        turns.push_back({testsupport::kVoiceA, testsupport::kFirstSentence});
        turns.push_back({testsupport::kVoiceB, testsupport::kSecondSentence, "ru+f4"});
    }
    const fs::path media = env.root() / "media" / "Обзор.wav";
    fs::create_directories(media.parent_path());
    testsupport::write_wav(media, testsupport::dialogue(turns));

    ::setenv("VELMORA_TEST_MODELS", program.c_str(), 1);
    ::setenv("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY, 0);
    const auto probe = testsupport::run_process({VELMORA_HISTORY_WALK_PROBE, shots.string(), media.string()});
    ::unsetenv("VELMORA_TEST_MODELS");
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err;
    auto steps = guitest::probe_steps(probe.out);

    // The recognised words stay on screen while the speakers are told apart.
    const auto& speaker_stage = steps["transcript"]["speakerStage"];
    ASSERT_FALSE(speaker_stage.empty()) << "the page drew the speaker stage";
    for (const auto& shown : speaker_stage)
        EXPECT_NE(shown.get<std::string>().find("речь"), std::string::npos) << shown;
    // The finished transcript opens at its first line.
    EXPECT_GT(steps["transcript"]["overflow"].get<double>(), 100) << steps["transcript"];
    EXPECT_EQ(steps["transcript"]["top"], 0) << steps["transcript"];
    EXPECT_GE(steps["transcript"]["first"].get<double>(), 0) << steps["transcript"];
    for (const char* found : {"search-word", "search-name", "search-file"})
        EXPECT_TRUE(names_file(steps[found])) << found << ": " << steps[found];
    EXPECT_EQ(steps["search-none"], nlohmann::json::array());
    EXPECT_EQ(steps["reopened"], true);
    EXPECT_EQ(steps["export"], "job");
    EXPECT_EQ(steps["done"], true);
}

}  // namespace
