/*
 * Tests loading the diarisation models into a slot that then owns them. A load looks for the
 * complete set, checks the files against pinned data and only then opens them, while a filled slot
 * is returned without a look at the disk. The fixture puts generated models, their pins and an
 * executable path into a temporary tree, and each test installs the files before it damages,
 * removes or loads them.
 */
#include "diar/models.h"

#include <gtest/gtest.h>

#include "platform/process.h"

#include "asr/runtime_support.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "support/diar_models.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;

class DiarModels : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        asrtest::use_build_runtime();
        // The executable path and the pins are process-wide overrides. The generated models have
        // contents of their own, so the integrity check needs pins that fit them.
        platform::set_executable_path_for_tests(env.root() / "app" / "velmora");
        models::set_pinned_data_for_tests(testsupport::pins_for_generated_diar_models());
    }
    // Takes both overrides back, or they would carry over into later tests of the same process and
    // point to this test's directory.
    void TearDown() override {
        models::set_pinned_data_for_tests(std::nullopt);
        platform::set_executable_path_for_tests(std::nullopt);
    }

    fs::path dir() const { return models::models_dir() / "diarization"; }
    std::string log() const { return fs::exists(logs::log_path()) ? testsupport::read_text(logs::log_path()) : ""; }

    diar::DiarizerSlot slot;
};

TEST_F(DiarModels, LoadsOnceTheWholeSetIsThereAndKeepsIt) {
    testsupport::install_diar_models(models::models_dir());
    // With one file of the set gone, nothing may be loaded and the slot must stay empty.
    fs::remove(dir() / models::kEmbedderBFile);
    auto missing = diar::load_models(slot, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Модели спикеров не найдены — скачайте их в настройках");
    EXPECT_FALSE(slot);

    testsupport::install_diar_models(models::models_dir());
    auto loaded = diar::load_models(slot, false);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(slot);
    diar::Diarizer* d = *loaded;
    // The caller gets a plain pointer into the slot. The slot keeps ownership, so the pointer is
    // valid until drop_models().
    EXPECT_EQ(d, slot.get());
    // The starting parameters, which matter as the diarizer stays in the slot between uses and its
    // parameters can be changed there.
    EXPECT_FALSE(d->params.num_speakers);
    EXPECT_FALSE(d->params.max_speakers);
    EXPECT_TRUE(d->params.mic_spans.empty());
    EXPECT_EQ(d->params.min_turns, 1u);
    EXPECT_FLOAT_EQ(d->params.threshold, 0.3f);
    EXPECT_FLOAT_EQ(d->params.min_speaker_seconds, 10.0f);
    EXPECT_FLOAT_EQ(d->params.same_voice_similarity, 0.55f);
    EXPECT_FLOAT_EQ(d->params.min_talk_share, 0.0f);
    EXPECT_EQ(d->wespeaker.input_name, "feats");
    EXPECT_EQ(d->speaker3d.input_name, "x");
    EXPECT_EQ(d->segmentation.file().filename(), models::kSegmentationFile);

    // A filled slot is returned as it is, whatever happened on disk.
    fs::remove_all(dir());
    // Asking for the GPU makes no difference once the slot is filled: the same object comes back.
    auto again = diar::load_models(slot, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, d);

    // After the drop a load goes to the disk again, where the directory has been removed, so it
    // fails.
    diar::drop_models(slot);
    EXPECT_FALSE(slot);
    EXPECT_FALSE(diar::load_models(slot, false));
}

TEST_F(DiarModels, ADamagedFileStopsTheLoadBeforeAnythingOpens) {
    testsupport::install_diar_models(models::models_dir());
    const fs::path bad = dir() / models::kEmbedderBFile;
    // One added byte is enough to fail the check. The file is then renamed with .corrupt at the
    // end, so its old name is free for a new download.
    testsupport::write_text(bad, testsupport::read_text(bad) + "x");
    auto loaded = diar::load_models(slot, false);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("Файл модели повреждён или подменён"), std::string::npos) << loaded.error();
    EXPECT_NE(loaded.error().find(models::kEmbedderBFile), std::string::npos) << loaded.error();
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(fs::exists(bad.string() + ".corrupt"));
    EXPECT_FALSE(slot);
}

TEST_F(DiarModels, AskingForTheGpuFallsBackPerModel) {
    testsupport::install_diar_models(models::models_dir());
    // The load succeeds although the accelerator takes none of the three models. Each one falls
    // back to the CPU and leaves its own log line.
    auto loaded = diar::load_models(slot, true);
    ASSERT_TRUE(loaded) << loaded.error();
    const std::string text = log();
    for (const char* f : {models::kSegmentationFile, models::kEmbedderAFile, models::kEmbedderBFile})
        EXPECT_NE(text.find(std::string(f) + ": ускоритель не собрал модель ("), std::string::npos) << f << "\n"
                                                                                                    << text;
    EXPECT_EQ(text.find("DirectML не поднял диаризацию"), std::string::npos);
    EXPECT_EQ((*loaded)->segmentation.device(), asr::Device::Cpu);
}

TEST_F(DiarModels, OpeningStopsAtTheFirstUnusableFile) {
    const fs::path absent = env.root() / "absent.onnx";
    const struct {
        fs::path seg, sp3d, wes;
    } cases[] = {{absent, testsupport::diar_speaker3d(), testsupport::diar_wespeaker()},
                 {testsupport::diar_segmentation(), absent, testsupport::diar_wespeaker()},
                 {testsupport::diar_segmentation(), testsupport::diar_speaker3d(), absent}};
    // Puts the absent path in each of the three positions in turn, so the error must come from
    // whichever model cannot be opened, not just from the first.
    for (const auto& c : cases) {
        auto opened = diar::open_models(c.seg, c.sp3d, c.wes, false);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("absent.onnx"), std::string::npos) << opened.error();
    }
}

}  // namespace
