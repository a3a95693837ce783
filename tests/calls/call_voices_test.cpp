/*
 * Follows a phrase from recorded samples to the voice record stored for its media file.
 * CallVoiceThread turns phrases into voice vectors, phrase_crop limits how many samples of a long
 * phrase are used, and write_voice_record joins the vectors with the live text as JSON. The tests
 * that touch models or files share a fixture with a temporary environment and read the log to see
 * failures, because the calls under test report trouble there. The crop test is pure arithmetic
 * and runs without the fixture.
 */
#include "calls/call_voices.h"

#include <gtest/gtest.h>

#include "platform/process.h"

#include <cmath>
#include <numeric>

#include "asr/runtime_support.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "store/call_voices.h"
#include "support/diar_models.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;

class CallVoiceEngine : public testsupport::TempEnvTest {
protected:
    // The pins are swapped for ones matching the generated models, so files written by
    // install_diar_models pass the check in start(). These overrides outlive a single test object,
    // so TearDown must reset both.
    void SetUp() override {
        asrtest::use_build_runtime();
        platform::set_executable_path_for_tests(env.root() / "app" / "velmora");
        models::set_pinned_data_for_tests(testsupport::pins_for_generated_diar_models());
    }
    void TearDown() override {
        models::set_pinned_data_for_tests(std::nullopt);
        platform::set_executable_path_for_tests(std::nullopt);
    }
    // A log that does not exist yet reads as empty, so checks that a message is absent also hold
    // before anything was written.
    std::string log() const { return fs::exists(logs::log_path()) ? read_text(logs::log_path()) : ""; }
};

constexpr const char* kNoVoices = "модели голосов не скачаны — запись останется «Вы / Собеседник»";

// A call and a screen recording each say which of them goes without voices.
TEST_F(CallVoiceEngine, NoThreadWithoutCheckedModels) {
    EXPECT_FALSE(calls::CallVoiceThread::start(true));
    EXPECT_NE(log().find(std::string("[WARN] созвон: ") + kNoVoices), std::string::npos);
    EXPECT_FALSE(calls::CallVoiceThread::start(false));
    EXPECT_NE(log().find(std::string("[WARN] запись экрана: ") + kNoVoices), std::string::npos);
    // Must run before the damaged model below: the log accumulates, and missing models may only
    // leave warnings.
    EXPECT_EQ(log().find("[ERROR]"), std::string::npos);

    testsupport::install_diar_models(models::models_dir());
    testsupport::write_text(models::models_dir() / "diarization" / models::kEmbedderBFile, "not the pinned model");
    EXPECT_FALSE(calls::CallVoiceThread::start(true));
    EXPECT_NE(log().find("[ERROR] созвон без голосов: Файл модели повреждён или подменён: "), std::string::npos);
    // The damaged copy was put aside: damaged anew.
    testsupport::write_text(models::models_dir() / "diarization" / models::kEmbedderBFile, "not the pinned model");
    EXPECT_FALSE(calls::CallVoiceThread::start(false));
    EXPECT_NE(log().find("[ERROR] запись экрана без голосов: Файл модели повреждён или подменён: "), std::string::npos);
}

TEST_F(CallVoiceEngine, ThreadEmbedsPhrasesUntilTheRecordingStops) {
    testsupport::install_diar_models(models::models_dir());
    auto thread = calls::CallVoiceThread::start(true);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->voice_count(), 0u);
    const auto a = testsupport::speak(testsupport::kVoiceA, 3 * 16000);
    const auto b = testsupport::speak(testsupport::kVoiceB, 12 * 16000);  // cut to its middle on sending
    // The second argument is the phrase index that comes back with its voice. Sending 0 and then 2
    // shows that gaps are kept and not renumbered.
    thread->send(a, 0, 0, 3, true);
    thread->send(b, 2, 3, 15, false);
    const auto voices = thread->finish();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].index, 0u);
    EXPECT_EQ(voices[1].index, 2u);
    EXPECT_LT(diar::similarity(voices[0].xv, voices[1].xv), 0.2f);
    thread->send(a, 3, 15, 18, true);  // after the end: dropped, no wait
}

TEST(PhraseCrop, MiddleEightyThousandOfLongPhrases) {
    // Each sample holds its own position, so the front of a crop reveals where it began. Floats
    // represent integers of this size exactly.
    std::vector<float> s(100001);
    std::iota(s.begin(), s.end(), 0.0f);
    const struct {
        std::size_t n, first, size;
    } cases[] = {{0, 0, 0}, {100, 0, 100}, {80000, 0, 80000}, {80001, 0, 80000}, {100001, 10000, 80000}};
    for (const auto& c : cases) {
        const auto crop = calls::phrase_crop(std::span<const float>(s).first(c.n));
        EXPECT_EQ(crop.size(), c.size) << c.n;
        if (!crop.empty()) {
            EXPECT_EQ(crop.front(), static_cast<float>(c.first)) << c.n;
        }
    }
}

TEST_F(CallVoiceEngine, RecordMatchesVoicesByPhrasePosition) {
    const fs::path media = env.root() / "rec" / "Созвон.mp4";
    const std::vector<calls::LivePhrase> phrases{
            {"привет", "me", 0.5f, 2}, {"да", "them", 2, 3}, {"нет", "them", 3, 4.25f}, {"ага", "me", 5, 6}};
    // The last number is a position in phrases, and the order is mixed on purpose. Index 0 loses
    // its cl because of the NAN but keeps xv, "да" has no voice and gets neither key, and 7 lies
    // past the four phrases and is ignored.
    const std::vector<diar::PhraseVoice> voices{
            {{0.5f, 0.5f}, {1.0f}, 2}, {{NAN, 1.0f}, {0.25f}, 0}, {{0.1f}, {0.2f}, 3}, {{9.0f}, {9.0f}, 7}};
    calls::write_voice_record(media, 6.5f, phrases, voices);
    EXPECT_EQ(read_text(callvoices::record_path(media)),
              R"({"version":1,"duration_sec":6.5,"phrases":[)"
              R"({"side":"me","start":0.5,"end":2,"text":"привет","xv":[0.25]},)"
              R"({"side":"them","start":2,"end":3,"text":"да"},)"
              R"({"side":"them","start":3,"end":4.25,"text":"нет","cl":[0.5,0.5],"xv":[1]},)"
              R"({"side":"me","start":5,"end":6,"text":"ага","cl":[0.1],"xv":[0.2]}]})");
    const auto back = callvoices::load(media);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phrases.size(), 4u);
    // Only the finished file is ever there: nothing temporary stays beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(media.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(log().find("[WARN]"), std::string::npos);
}

TEST_F(CallVoiceEngine, RecordFailuresAreLoggedOnly) {
    const fs::path media = env.root() / "call.mp4";
    // A lone 0xFF byte is not valid UTF-8, so building the JSON fails before a record file
    // appears.
    calls::write_voice_record(media, 1, {{"\xFF", "me", 0, 1}}, {});
    EXPECT_NE(log().find("[WARN] созвон: разметка голосов не собралась: "), std::string::npos);
    EXPECT_FALSE(fs::exists(callvoices::record_path(media)));

    // Writing a file beneath the record path turns that path into a directory, so the finished
    // record cannot take its place.
    testsupport::write_text(callvoices::record_path(media) / "blocker", "x");
    calls::write_voice_record(media, 1, {{"да", "me", 0, 1}}, {});
    EXPECT_NE(log().find("[WARN] созвон: разметка голосов не сохранена: "), std::string::npos);
}

}  // namespace
