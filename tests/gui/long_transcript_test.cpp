// A transcript of 200 000 words in the real WebKitGTK window on software GL,
// from a recogniser that hears a word in every half millisecond of a short
// file: while its words stream in on the job screen, and once its entry is
// opened from History in a window opened anew, the web processes hold less
// than a gigabyte, clicks and keys are answered within 100 ms of the page's
// own time (without what a loaded machine keeps it waiting for a processor,
// answer_waits.h), the search of the transcript finds the word said twice and
// shows each match, and a line of the segment editor takes a typed letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/asr_models.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kMostMemoryMb = 1024;
constexpr double kLongestAnswerMs = 100;
constexpr std::size_t kTranscriptWords = 200000;

// Sentences of thirty words with a pause after each, as a day of speech is
// cut into lines, and one run of 100 010 words without a pause or a full stop,
// as a recogniser gone wild gives them. "beacon" is said twice: in the run
// and in the last sentence.
std::vector<std::int64_t> day_of_speech() {
    constexpr std::int64_t kAlpha = 0, kDelta = 3, kBeacon = 4, kOmega = 5;
    constexpr std::size_t kRun = 100010, kSentence = 30, kPause = 32;
    std::vector<std::int64_t> tokens;
    std::size_t words = 0;
    const auto say = [&](std::int64_t token) {
        tokens.push_back(token);
        ++words;
    };
    for (std::size_t i = 0; i < kRun; ++i) say(i == kRun / 2 ? kBeacon : i % 2 ? kOmega : kAlpha);
    tokens.insert(tokens.end(), kPause, testsupport::kDenseBlank);
    while (words < kTranscriptWords) {
        const bool last = kTranscriptWords - words == kSentence;
        for (std::size_t i = 0; i + 1 < kSentence; ++i) say(last && i == kSentence / 2 ? kBeacon : std::int64_t(i % 3));
        say(kDelta);
        tokens.insert(tokens.end(), kPause, testsupport::kDenseBlank);
    }
    return tokens;
}

class LongTranscript : public testsupport::TempEnvTest {};

// Real time: the web processes' memory and the waits of clicks and keys while the job streams and in the opened entry.
TEST_F(LongTranscript, StreamsAndOpensInLittleMemoryAndAnswersAtOnce) {
    const fs::path program = env.root() / "program";
    testsupport::place_dense_recogniser(program, env.data_dir() / "models");
    testsupport::write_text(env.data_dir() / "config.json",
                            nlohmann::json{{"onboarding", {{"completed", true}}},
                                           {"model", {{"asr_model", testsupport::kDenseModel}}},
                                           {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                    .dump());
    env.set_env("VELMORA_TEST_MODELS", program.string());
    env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    const fs::path talk = env.root() / "Долгий день.wav";
    testsupport::write_wav(talk, testsupport::dense_speech(day_of_speech()));

    const fs::path out = env.root() / "probe.out";
    guitest::Background probe({VELMORA_LONG_TRANSCRIPT_PROBE, talk.string(), "beacon"}, env.root(), out);
    ASSERT_EQ(probe.wait(560s), 0) << testsupport::read_text(out);
    auto steps = guitest::probe_steps(testsupport::read_text(out));
    for (const char* step :
         {"stream answers", "stream", "first text", "opened answers", "typed", "found", "edited", "opened"})
        std::printf("%s: %s\n", step, steps[step].dump().c_str());

    EXPECT_EQ(steps["stream answers"]["after"]["status"], "processing")
            << "the job ended before the inputs were answered";
    EXPECT_LE(steps["stream"]["peak_mb"].get<double>(), kMostMemoryMb);
    EXPECT_LE(steps["opened"]["peak_mb"].get<double>(), kMostMemoryMb);
    nlohmann::json answers = steps["stream answers"]["answers"];
    for (const char* step : {"opened answers"})
        for (const auto& a : steps[step]) answers.push_back(a);
    for (const auto& a : steps["typed"]) answers.push_back(a);
    for (const auto& a : steps["found"]["enter"]) answers.push_back(a);
    for (const auto& a : steps["edited"]["answers"]) answers.push_back(a);
    // What the page itself takes: a loaded machine's waits for a processor left out.
    double longest_painted = 0, longest_own = 0;
    for (const auto& a : answers) {
        const double own = a["painted"].get<double>() - a["waited"].get<double>();
        longest_painted = std::max(longest_painted, a["painted"].get<double>());
        longest_own = std::max(longest_own, own);
        EXPECT_LE(own, kLongestAnswerMs) << answers;
    }
    std::printf(
            "longest answer %.0f ms, %.0f ms of its own; the web processes held at most %.0f MB streaming, %.0f MB "
            "opened\n",
            longest_painted, longest_own, steps["stream"]["peak_mb"].get<double>(),
            steps["opened"]["peak_mb"].get<double>());
    for (const char* at : {"first", "next", "back"}) EXPECT_EQ(steps["found"][at]["text"], "beacon") << steps["found"];
    EXPECT_EQ(steps["found"]["first"]["label"], "1/2");
    EXPECT_EQ(steps["found"]["next"]["label"], "2/2");
    EXPECT_EQ(steps["edited"]["result"]["lines"], 1) << steps["edited"];
    EXPECT_EQ(steps["edited"]["result"]["holds"], true) << steps["edited"];
}

}  // namespace
