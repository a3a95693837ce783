// A new user's first walk in the real window: a fresh data folder, the wizard,
// the model download failing (nothing is reachable), the model files put in
// place by hand, then a job. No screen may say what did not happen; a picture
// of each is kept in the build folder (walk/) for a look by eye.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "gui/probe_steps.h"
#include "support/asr_models.h"
#include "support/diar_models.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

class FirstWalk : public testsupport::TempEnvTest {};

std::string text_of(const nlohmann::json& step) { return step["shown"]["text"].get<std::string>(); }

TEST_F(FirstWalk, EveryScreenSaysWhatHappened) {
    const fs::path dir = fs::path(VELMORA_BUILD_DIR) / "walk";
    fs::create_directories(dir);
    env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    // The generated models of the default recogniser, laid out as the models folder wants them.
    const fs::path by_hand = env.root() / "by-hand";
    testsupport::ModelTree(by_hand).install_rnnt(
            "tolvik-ml/gigaam-v4-rnnt-onnx",
            testsupport::vocab_text(
                    {{" речь", 0}, {" a", 1}, {" b", 2}, {" c", 3}, {" d", 4}, {" e", 5}, {"f", 6}, {"<blk>", 7}}));
    fs::remove_all(by_hand / "resources");
    testsupport::install_diar_models(by_hand);
    const fs::path spoken = env.root() / "media" / "Планёрка.wav";
    testsupport::write_wav(spoken, testsupport::two_speaker_dialogue());

    const auto probe = testsupport::run_process({VELMORA_WALK_PROBE, dir.string(), by_hand.string(), spoken.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err;
    auto steps = guitest::probe_steps(probe.out);

    const std::string dictation = text_of(steps["wizard-dictation"]);
    EXPECT_EQ(dictation.find("идёт запись"), std::string::npos) << dictation;

    const std::string failed = text_of(steps["wizard-failed"]);
    EXPECT_NE(failed.find("Модели не скачались"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("Всё готово"), std::string::npos) << failed;
    EXPECT_NE(failed.find((env.data_dir() / "models").string()), std::string::npos) << failed;
    EXPECT_NE(failed.find("Попробовать снова"), std::string::npos) << failed;

    const std::string home = text_of(steps["home-failed"]);
    EXPECT_NE(home.find("Не удалось скачать компоненты"), std::string::npos) << home;
    EXPECT_EQ(home.find("Обработка запустится автоматически"), std::string::npos) << home;
    EXPECT_EQ(home.find("подождут окончания загрузки"), std::string::npos) << home;
    for (const char* raw : {"http", "huggingface", "github"})
        for (const std::string& shown : {failed, home}) EXPECT_EQ(shown.find(raw), std::string::npos) << shown;

    // The banner is gone (an earlier toast may still be fading).
    EXPECT_EQ(text_of(steps["home-ready"]).find("Не удалось скачать компоненты"), std::string::npos);
    // The job ends in a transcript or in a Russian sentence; no tool's words.
    const std::string job = text_of(steps["job-done"]);
    for (const char* raw : {"ffmpeg", "ERROR", "onnx runtime", "Ort"})
        EXPECT_EQ(job.find(raw), std::string::npos) << job;
}

}  // namespace
