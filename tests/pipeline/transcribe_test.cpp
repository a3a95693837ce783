// One file through the pipeline on the generated recogniser and diarisation
// models: stages and events in order, language detection and the per-file
// model, the pending calibration, and cancellation between and inside stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "models/catalog.h"
#include "pipeline/pipeline_fixture.h"
#include "support/command_call.h"
#include "support/diar_models.h"

namespace {

using namespace pipetest;

// Builds `times` copies of one word, a second apart. The language tests depend on the letters
// alone, so the count is the length of the text times `times`.
std::vector<asr::Word> words_of(const std::string& text, std::size_t times) {
    std::vector<asr::Word> out;
    for (std::size_t i = 0; i < times; ++i) out.push_back({text, static_cast<float>(i), static_cast<float>(i) + 0.5f});
    return out;
}

std::vector<asr::Word> concat(std::vector<asr::Word> a, const std::vector<asr::Word>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Language, LettersDecide) {
    // The rows pin two limits. At least 40 letters of both alphabets together are needed: 13 times
    // "абв" is 39 and gives nothing. One alphabet then needs a clear majority: 40 of 57 is about
    // 70.2 % and 28 of 40 exactly 70 %, and both are enough, while 20 of 40 is not.
    struct Case {
        const char* what;
        std::vector<asr::Word> words;
        std::optional<std::string> language;
    } cases[] = {
            {"39 Cyrillic letters are too few", concat(words_of("абв", 13), {}), std::nullopt},
            {"40 Cyrillic and 17 Latin: ru", concat(words_of("абвгд", 8), words_of("abcdefghijklmnopq", 1)), "ru"},
            {"12 Cyrillic and 28 Latin: en", concat(words_of("абвгдеёжзийк", 1), words_of("abcd", 7)), "en"},
            {"half and half: none", concat(words_of("абвгд", 4), words_of("abcde", 4)), std::nullopt},
            {"digits and signs do not count", concat(words_of("1234567890!?", 10), words_of("abc", 13)), std::nullopt},
            {"Ё and ё count", concat(words_of("Ёё", 20), {}), "ru"},
            {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pipeline::language_of(c.words), c.language) << c.what;
}

TEST(Language, ExcerptIsTheMiddle24Seconds) {
    std::vector<float> samples(400000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    auto ex = pipeline::detection_excerpt(samples);
    EXPECT_EQ(ex.size(), 384000u);
    // 24 s at 16 kHz are 384000 samples, and (400000 - 384000) / 2 = 8000 are skipped at the
    // front.
    EXPECT_EQ(ex.front(), 8000.0f);
    EXPECT_EQ(ex.back(), 391999.0f);
    // One sample too many: half of 1 rounds down to 0, so the excerpt starts at the front and
    // loses the last sample.
    samples.resize(384001);
    ex = pipeline::detection_excerpt(samples);
    EXPECT_EQ(ex.front(), 0.0f);
    EXPECT_EQ(ex.back(), 383999.0f);
    samples.resize(384000);
    EXPECT_EQ(pipeline::detection_excerpt(samples).size(), 384000u);
}

class Transcribe : public PipelineTest {};

TEST_F(Transcribe, StagesWordsAndLinesInOrder) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    // Tokens sit at frames 10, 20, 40 and 50. At 0.04 s a frame the first word starts at 0.4 s,
    // which the utterance check below relies on.
    const auto samples = spell(100, {{10, kPrivet}, {20, kMir}, {40, kKak}, {50, kDela}});
    auto out = run(p, samples, false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(trail(), (std::vector<std::string>{"stage:audio:0", "stage:asr:0", "words:4", "stage:done:1"}));
    ASSERT_EQ(out->words.size(), 4u);
    EXPECT_EQ(out->words[1].text, "мир.");
    ASSERT_EQ(out->utterances.size(), 2u);
    EXPECT_EQ(out->utterances[0].text, "привет мир.");
    EXPECT_FLOAT_EQ(out->utterances[0].start, 0.4f);
    EXPECT_EQ(out->utterances[1].text, "как дела?");
    EXPECT_FALSE(out->utterances[1].speaker);
    // The length comes from the samples, not from the word times: 100 frames of 8 samples are 800
    // samples or 0.05 s, although the first word is placed at 0.4 s.
    EXPECT_FLOAT_EQ(out->duration_sec, 800.0f / 16000.0f);
    EXPECT_TRUE(out->voices.empty());
    EXPECT_EQ(out->speaker_count, 0u);
    EXPECT_FALSE(out->mic_speaker);
    EXPECT_TRUE(loads.empty()) << "the loaded engine matched the settings";
}

// Each words event replaces the one before: a recogniser faster than the
// pages need is heard a few times a second, and its last words always come.
TEST_F(Transcribe, AFastRecognisersWordsComeAFewTimesASecondAndAllOfThemLast) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    // 56000 frames of 8 samples are 448000 samples, the length of one recogniser chunk, so there
    // are 12 chunks with one word in each and up to 12 chances to send words.
    constexpr std::size_t kChunks = 12, kChunkFrames = 56000;
    std::map<std::size_t, Token> tokens;
    for (std::size_t c = 0; c < kChunks; ++c) tokens[c * kChunkFrames + 100] = kPrivet;
    const auto samples = spell(kChunks * kChunkFrames, tokens);
    const auto started = std::chrono::steady_clock::now();
    auto out = run(p, samples, false);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->words.size(), kChunks);
    const auto t = trail();
    const auto sent = std::count_if(t.begin(), t.end(), [](const std::string& e) { return e.starts_with("words:"); });
    // Allows the first event, the last one and one more for each full 250 ms that passed. A run of
    // 600 ms may send 2 + 2 = 4. The limit grows with the time taken, so a slow machine does not
    // break the test.
    EXPECT_LE(sent, 2 + took / std::chrono::milliseconds(250)) << testing::PrintToString(t);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "words:12") << "every word, just before the end";
    EXPECT_EQ(t.back(), "stage:done:1");
}

// A recogniser that gives three words fast, then fails; with `cancel_at`,
// it raises the job's flag before that call, as a user's cancel would.
class FailingAfterWordsEngine final : public asr::Engine {
public:
    FailingAfterWordsEngine(std::atomic<bool>& cancel, std::optional<int> cancel_at)
        : cancel(cancel), cancel_at(cancel_at) {}
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn& progress) override {
        std::vector<asr::Word> words;
        for (int i = 0; i < 3; ++i) {
            // An empty optional equals no number, so without cancel_at the flag is never raised
            // here.
            if (cancel_at == i) cancel = true;
            words.push_back({"слово", static_cast<float>(i), static_cast<float>(i) + 0.5f});
            // The share goes 0.25, 0.5, 0.75 and never reaches 1, so no call looks like the end of
            // the recording.
            if (!progress(words, static_cast<float>(i + 1) / 4)) break;
        }
        // Returns the same error whether it was stopped or ran through, so the pipeline has to
        // tell a cancel from a failure by the flag.
        return lib::fail("движок сломался на середине");
    }
    // Refers to the flag that transcribe_with also watches, so raising it here is seen there at
    // once.
    std::atomic<bool>& cancel;
    std::optional<int> cancel_at;
};

// However a run ends, the pages see the last words it gave, also those of
// calls the thinning held back.
TEST_F(Transcribe, TheLastWordsOfACancelledOrFailedRunReachThePages) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    const auto samples = spell(100, {{10, kPrivet}});
    // The first call goes out with 1 word. The second comes too soon after it and is held back,
    // and the list of 3 still arrives: after the failure in the first case, straight away in the
    // second.
    const struct {
        std::optional<int> cancel_at;
        bool cancelled;
        std::vector<std::size_t> sent;
    } cases[] = {
            {std::nullopt, false, {1, 3}}, {2, true, {1, 3}},  // the call made after the flag was raised goes at once
    };
    for (const auto& c : cases) {
        cancel = false;
        // A new engine for each case, since it carries that case's cancel_at. The model and
        // language in `p` still match the settings, so the pipeline does not reload over it.
        p.engine = std::make_unique<FailingAfterWordsEngine>(cancel, c.cancel_at);
        std::vector<std::size_t> sent;
        services.decode = [&](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
            return samples;
        };
        const auto out =
                pipeline::transcribe_with(services, p, "x", false, cancel, [&](const pipeline::ProgressEvent& e) {
                    if (auto* w = std::get_if<pipeline::WordsEvent>(&e)) sent.push_back(w->words.size());
                });
        ASSERT_FALSE(out);
        EXPECT_EQ(pipeline::is_cancelled(out.error()), c.cancelled) << out.error().text();
        EXPECT_EQ(sent, c.sent) << (c.cancelled ? "cancelled" : "failed");
    }
}

TEST_F(Transcribe, NoSamplesStillEndsWithDone) {
    use_model("someone/gigaam-v3-small", "auto");
    auto p = load();
    p.on_gpu = true;
    // Everything a calibration needs is set except samples. The flag has to stay up, so that the
    // next file with sound in it can still be measured.
    p.calibration_pending = true;
    auto out = run(p, {}, false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(trail().front(), "stage:audio:0");
    EXPECT_EQ(trail()[1], "stage:asr:0");
    EXPECT_EQ(trail().back(), "stage:done:1");
    EXPECT_TRUE(out->utterances.empty());
    EXPECT_EQ(out->duration_sec, 0.0f);
    EXPECT_TRUE(p.calibration_pending) << "nothing to measure on";
}

TEST_F(Transcribe, AnotherLanguageTakesAFallbackModelForOneFile) {
    // An older GigaAM knows only Russian; the English recording gets the
    // first installed model of the English list.
    use_model("someone/gigaam-ctc", "auto");
    // Installed but not configured, so it can come in only through the detected language.
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kVocab);
    auto p = load();
    std::map<std::size_t, Token> english;
    // Ten words of five letters, hello and world in turn at frames 10, 14 and so on to 46, make 50
    // Latin letters, above the 40 that detection needs.
    for (std::size_t i = 0; i < 10; ++i) english[10 + 4 * i] = i % 2 ? kWorld : kHello;
    auto out = run(p, spell(100, english), false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(loads, std::vector<std::string>{"dovrast/parakeet-tdt-0.6b-v3-onnx|auto|cpu"});
    EXPECT_EQ(p.model, "dovrast/parakeet-tdt-0.6b-v3-onnx");
    EXPECT_EQ(p.language, "auto") << "the setting, not the detected language";
    const auto t = trail();
    ASSERT_GE(t.size(), 4u);
    // The notice stands before any words event, so the pages never show words from the model that
    // was replaced.
    EXPECT_EQ(t[2], "log:Язык записи — английский: на этот файл взята модель Parakeet v3");

    // The next file goes back to the configured model.
    loads.clear();
    events.clear();
    ASSERT_TRUE(run(p, spell(100, {{10, kPrivet}}), false));
    // `p` still holds the English model, which no longer matches the settings, and that brings the
    // reload. The six letters of this file are too few to detect a language, so the configured
    // model stays.
    EXPECT_EQ(loads, std::vector<std::string>{"someone/gigaam-ctc|auto|cpu"});
}

TEST_F(Transcribe, ASettingOutsideRuAndEnStillDetects) {
    // "de" is neither of the two languages detection can name, so it does not switch detection off
    // as "ru" would.
    use_model("someone/gigaam-ctc", "de");
    auto p = load();
    std::map<std::size_t, Token> english;
    for (std::size_t i = 0; i < 10; ++i) english[10 + 4 * i] = kHello;
    ASSERT_TRUE(run(p, spell(100, english), false));
    // No English model installed: the current engine stays, nothing is said.
    EXPECT_TRUE(loads.empty());
    // Fifty Latin letters do give English here, but without a model to change to there is neither
    // a reload nor a log line.
    EXPECT_EQ(trail(), (std::vector<std::string>{"stage:audio:0", "stage:asr:0", "words:10", "stage:done:1"}));
}

TEST_F(Transcribe, ChangedModelSettingReloadsOnTheSameDeviceKind) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    p.on_gpu = true;
    // Changes the settings behind the back of the loaded pipeline; run has to notice the
    // difference before it recognises.
    use_model("someone/gigaam-v3-other");
    ASSERT_TRUE(run(p, spell(20, {{5, kKak}}), false));
    // The "gpu" part comes from p.on_gpu: a reload keeps the kind of device and does not choose
    // again.
    EXPECT_EQ(loads, std::vector<std::string>{"someone/gigaam-v3-other|ru|gpu"});
    EXPECT_EQ(p.model, "someone/gigaam-v3-other");
}

TEST_F(Transcribe, AJobsOwnModelServesThatFileAndTheNextGoesBack) {
    use_model("someone/gigaam-v3-small");
    // Installs the model without making it the configured one, unlike use_model.
    tree.install_ctc("someone/gigaam-v3-other", kVocab);
    auto p = load();
    // The hook outranks the configured model for this job and leaves the settings alone, as the
    // check on current_asr_model shows.
    services.asr_model = [] { return std::string("someone/gigaam-v3-other"); };
    ASSERT_TRUE(run(p, spell(20, {{5, kKak}}), false));
    EXPECT_EQ(loads, std::vector<std::string>{"someone/gigaam-v3-other|ru|cpu"});
    EXPECT_EQ(p.model, "someone/gigaam-v3-other");
    EXPECT_EQ(models::current_asr_model(), "someone/gigaam-v3-small");

    loads.clear();
    // Without the hook the configured model counts again. The engine in `p` is still the job's
    // own, hence the second reload.
    services.asr_model = nullptr;
    ASSERT_TRUE(run(p, spell(20, {{5, kKak}}), false));
    EXPECT_EQ(loads, std::vector<std::string>{"someone/gigaam-v3-small|ru|cpu"});
}

TEST_F(Transcribe, PendingCalibrationRunsOnTheFirstFileOnTheCpuPath) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    p.on_gpu = true;
    // The fixture replaces just the loader of the default device backend, so the probe is the real
    // one. Which device wins depends on measured times, so only the start of the log line is
    // checked.
    p.calibration_pending = true;
    auto out = run(p, spell(100, {{10, kPrivet}}), false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(p.calibration_pending);
    const auto t = trail();
    // Audio, asr, the calibration's log line, words, done: the measurement runs inside the asr
    // stage and before the file's own recognition.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1], "stage:asr:0");
    EXPECT_TRUE(t[2].starts_with("log:Автовыбор устройства: ")) << t[2];
    EXPECT_EQ(t[3], "words:1");
    const auto record = config::load()["model"]["auto_benchmarks"]["someone/gigaam-v3-small"];
    EXPECT_EQ(record["tested_gpu_devices"], 1) << "only the adapter in use: the probe finds no DirectML";
}

TEST_F(Transcribe, SpeakersStageWithRealDiarisation) {
    use_model("someone/gigaam-v3-small");
    install_diarisation();
    auto p = load();
    // Two voices take turns without a gap over the full 60 s, each speaking three times, so a
    // right answer is two speakers and not six.
    const std::vector<testsupport::Turn> dialogue{
            {testsupport::kVoiceA, 0.0, 8.0},   {testsupport::kVoiceB, 8.0, 15.0},  {testsupport::kVoiceA, 15.0, 27.0},
            {testsupport::kVoiceB, 27.0, 33.0}, {testsupport::kVoiceA, 33.0, 45.0}, {testsupport::kVoiceB, 45.0, 60.0}};
    auto out = run(p, testsupport::recording(dialogue, 60.0), true);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->speaker_count, 2u);
    EXPECT_EQ(out->voices.size(), 2u);
    EXPECT_FALSE(out->mic_speaker);
    EXPECT_FLOAT_EQ(out->duration_sec, 60.0f);
    // With diarisation on, no utterance may be left without a speaker.
    for (const auto& u : out->utterances) EXPECT_TRUE(u.speaker);
    const auto t = trail();
    // The speaker stage has to start after the last words event, since the utterances are given
    // speakers from finished words.
    const auto first_speakers = std::find(t.begin(), t.end(), "stage:speakers:0");
    ASSERT_NE(first_speakers, t.end());
    EXPECT_TRUE(std::prev(first_speakers)->starts_with("words:")) << "after recognition";
    EXPECT_GT(std::count_if(first_speakers, t.end(),
                            [](const std::string& e) { return e.starts_with("stage:speakers:"); }),
              1)
            << "the diariser's progress follows";
    EXPECT_EQ(t.back(), "stage:done:1");
    EXPECT_TRUE(p.diariser) << "kept for later files";
}

// The settings page changes the count and the clarity while the engines stay
// loaded: each next file runs with the values just set.
TEST_F(Transcribe, SpeakerSettingsReachTheNextFileOnLoadedEngines) {
    testsupport::ensure_process_states();
    use_model("someone/gigaam-v3-small");
    install_diarisation();
    auto p = load();
    const std::vector<testsupport::Turn> dialogue{
            {testsupport::kVoiceA, 0.0, 8.0},   {testsupport::kVoiceB, 8.0, 15.0},  {testsupport::kVoiceA, 15.0, 27.0},
            {testsupport::kVoiceB, 27.0, 33.0}, {testsupport::kVoiceA, 33.0, 45.0}, {testsupport::kVoiceB, 45.0, 60.0}};
    const auto samples = testsupport::recording(dialogue, 60.0);
    // The steps build on each other. The count of 1 set first still holds in the next two, and 0
    // in the last hands the count back to the diariser, which finds 2. The threshold likewise
    // stays at 0.42 until something sets it again. Clarity is stored as a threshold: 90 becomes
    // 0.1.
    const struct {
        const char* command;
        const char* key;
        nlohmann::json value;
        std::size_t speakers;
        float threshold;
    } steps[] = {
            {"set_setting", "num_speakers", 1, 1, 0.3f},
            {"set_setting", "clarity", 90, 1, 0.1f},
            {"set_config_value", "diarization.fast_threshold", 0.42, 1, 0.42f},
            {"set_setting", "num_speakers", 0, 2, 0.42f},
    };
    for (const auto& step : steps) {
        const nlohmann::json args{{"key", step.key}, {"value", step.value}};
        // Goes through the command a settings page would call, so the conversion from clarity to
        // threshold is tested along with the pipeline.
        const auto answer = testsupport::call_command(step.command, args);
        ASSERT_TRUE(answer.resolved()) << step.key << ": " << answer.error();
        auto out = run(p, samples, true);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->speaker_count, step.speakers) << step.key << " " << step.value;
        // `p` is the same object in all steps, so the new values have to reach a diariser that was
        // built with the old ones.
        ASSERT_TRUE(p.diariser);
        EXPECT_FLOAT_EQ(p.diariser->params.threshold, step.threshold) << step.key << " " << step.value;
    }
}

// Fails with its own error; the test raises the cancel flag first.
class GrumpyEngine final : public asr::Engine {
public:
    explicit GrumpyEngine(std::atomic<bool>& cancel) : cancel(cancel) {}
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn&) override {
        // Raises the flag and never calls the progress callback, so the pipeline cannot learn of
        // the cancel from a refused callback and has to look at the flag once the engine has
        // failed.
        cancel = true;
        return lib::fail("движок сломался сам");
    }
    std::atomic<bool>& cancel;
};

TEST_F(Transcribe, CancelBetweenAndInsideStages) {
    use_model("someone/gigaam-v3-small");
    auto p = load();
    const auto samples = spell(100, {{10, kPrivet}});

    // The flag is up before the call, so not even the audio stage may be announced.
    cancel = true;
    auto out = run(p, samples, false);
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));
    EXPECT_TRUE(trail().empty()) << "checked before the first stage";

    // Raised while decoding.
    cancel = false;
    events.clear();
    services.decode = [this, &samples](const std::string&,
                                       const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        // Decoding still succeeds, so the pipeline has to check the flag again before it starts to
        // recognise. The test calls transcribe_with itself because run would replace this decoder.
        cancel = true;
        return samples;
    };
    out = pipeline::transcribe_with(services, p, "x", false, cancel,
                                    [this](const pipeline::ProgressEvent&) { events.push_back("e"); });
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));
    EXPECT_EQ(events.size(), 1u) << "only the audio stage";

    // Raised while recognising two chunks: the engine stops after the first.
    cancel = false;
    events.clear();
    // 56010 frames are 448080 samples: one full chunk of 448000 and 80 samples more, just enough
    // to need a second chunk.
    const auto long_audio = spell(448000 / 8 + 10, {{10, kPrivet}});
    services.decode = [&](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        return long_audio;
    };
    cancel = false;
    events.clear();
    out = pipeline::transcribe_with(services, p, "x", false, cancel, [&](const pipeline::ProgressEvent& e) {
        if (std::holds_alternative<pipeline::WordsEvent>(e)) {
            events.push_back("words");
            // The first words event raises the flag, so the engine meets it when it would go on to
            // the second chunk.
            cancel = true;
        }
    });
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));
    EXPECT_EQ(events, std::vector<std::string>{"words"});

    // An engine error while the flag is up is still a cancellation.
    cancel = false;
    // The model and language in `p` are unchanged, so the pipeline keeps this engine instead of
    // loading the configured one.
    p.engine = std::make_unique<GrumpyEngine>(cancel);
    out = run(p, samples, false);
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error())) << out.error().text();
}

TEST_F(Transcribe, CancelDuringSpeakersAndErrorsPassUnchanged) {
    use_model("someone/gigaam-v3-small");
    install_diarisation();
    auto p = load();
    const auto samples = testsupport::recording({{testsupport::kVoiceA, 0.0, 20.0}}, 20.0);
    services.decode = [&](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        return samples;
    };
    auto out = pipeline::transcribe_with(services, p, "x", true, cancel, [&](const pipeline::ProgressEvent& e) {
        // Waits for the first event of the speaker stage, so recognition has finished and the
        // cancel has to be noticed by the diarisation part.
        if (auto* s = std::get_if<pipeline::StageEvent>(&e); s && std::string(s->stage) == "speakers") cancel = true;
    });
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));

    // Decoding errors come back as they are.
    cancel = false;
    services.decode = [](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        return lib::fail("ffmpeg упал");
    };
    // An empty callback is accepted: the audio stage has no listener here and the error still
    // comes through.
    out = pipeline::transcribe_with(services, p, "x", false, cancel, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "ffmpeg упал");

    // Missing diarisation models.
    std::filesystem::remove_all(models::models_dir() / "diarization");
    // A new pipeline has no diariser loaded, so it must look for the models on disk; `p` might
    // still hold one from the run above.
    pipeline::Pipeline fresh = load();
    out = run(fresh, spell(20, {{5, kKak}}), true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Модели спикеров не найдены — скачайте их в настройках");
}

}  // namespace
