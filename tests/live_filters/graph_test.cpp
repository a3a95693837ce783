// Built-in filters as ffmpeg graph text: the exact texts, every one accepted
// by the real ffmpeg, and the noise model that really lowers a noise bed
// under speech. Also the model's folder in the data folder.
#include "live_filters/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "live_filters/rnnoise_model.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_env.h"

namespace {

using namespace live_filters;
using nlohmann::json;

// Runs the settings through parse_chain, so each case also depends on the parser accepting them. A
// parse failure is recorded with its message.
std::vector<AudioFilter> chain_of(const json& filters) {
    auto parsed = parse_chain(filters);
    EXPECT_TRUE(parsed) << parsed.error();
    return std::move(parsed).value();
}

// The settings come in by value, so adding the two keys leaves the caller's object alone. The
// random id only fills the field; the tests that use this helper compare texts and sound, not ids.
// An id or type already in extra is overwritten.
json filter(const char* type, json extra = json::object()) {
    extra["id"] = "f" + std::to_string(std::rand() % 100000);
    extra["type"] = type;
    return extra;
}

// Turns the three possible outcomes of filter_text into one string, so the case table can compare
// them all alike. A plain filter gives its ffmpeg text. The equaliser has no single text, because
// it needs several labelled branches, and is shown as a marker. A filter that would change nothing
// gets the other marker.
std::string text_of(const json& one) {
    const auto chain = chain_of(json::array({one}));
    const auto text = filter_text(chain[0].kind);
    if (const auto* s = std::get_if<std::string>(&text)) return *s;
    return std::holds_alternative<EqGains>(text) ? "<eq>" : "<nothing>";
}

// Every expected stage graph starts here: it takes the sound from the label [src] and brings it to
// 48 kHz stereo float before the first filter.
const std::string kHead = "[src]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

// The expected text is either the exact ffmpeg text or one of the markers that text_of gives back.
struct Case {
    json filter;
    std::string text;
};

const std::vector<Case>& cases() {
    // Thresholds in dB become linear amplitudes, 10^(dB/20): the limiter's -24 gives 0.063096. At
    // -30 that would be 0.0316, under the 0.0625 that alimiter takes as its lowest limit, so the
    // sound is raised by 30 dB, limited at 1 and lowered again. Other values are held to ffmpeg's
    // ranges too: ratio 32 becomes 20, attack 0 becomes 0.01. A gain of 0.04 dB would round to 0.0
    // at one decimal and yields no filter.
    static const std::vector<Case> all{
            {filter("gain", {{"db", 3}}), "volume=3.0dB"},
            {filter("gain", {{"db", 0.04}}), "<nothing>"},
            {filter("invert"), "aeval=exprs=-val(ch):c=same"},
            {filter("noise", {{"method", "speex"}}), "afftdn=nr=30"},
            {filter("noise", {{"method", "speex"}, {"suppress_level", 0}}), "<nothing>"},
            {filter("noise"), "arnndn=m=std.rnnn,aeval=exprs='if(isnan(val(ch)),0,val(ch))':c=same"},
            {filter("gate"),
             "agate=threshold=0.035481:ratio=9000:range=0:attack=25:release=350:knee=1.995:detection=peak:link="
             "maximum"},
            {filter("gate", {{"attack_time", 0}, {"hold_time", 9000}}),
             "agate=threshold=0.035481:ratio=9000:range=0:attack=0.01:release=9000:knee=1.995:detection=peak:link="
             "maximum"},
            {filter("compressor"),
             "acompressor=threshold=0.125893:ratio=10:attack=6:release=60:knee=1:detection=peak:link=maximum"},
            {filter("compressor", {{"ratio", 32}, {"output_gain", 2}}),
             "acompressor=threshold=0.125893:ratio=20:attack=6:release=60:knee=1:detection=peak:link=maximum,volume=2."
             "0dB"},
            {filter("expander"),
             "agate=threshold=0.010000:ratio=2:range=0.001:attack=10:release=50:knee=1:detection=rms:link=maximum"},
            {filter("expander", {{"ratio", 2.5}, {"detector", "peak"}, {"output_gain", -3}}),
             "agate=threshold=0.010000:ratio=2.5:range=0.001:attack=10:release=50:knee=1:detection=peak:link=maximum,"
             "volume=-3.0dB"},
            {filter("limiter"), "alimiter=limit=0.501187:attack=1:release=60:level=0:latency=1"},
            {filter("limiter", {{"threshold", -24}}), "alimiter=limit=0.063096:attack=1:release=60:level=0:latency=1"},
            {filter("limiter", {{"threshold", -30}}),
             "volume=30.0dB,alimiter=limit=1:attack=1:release=60:level=0:latency=1,volume=-30.0dB"},
            {filter("eq", {{"mid", 0.04}}), "<nothing>"},
            {filter("eq", {{"low", 3}}), "<eq>"},
    };
    return all;
}

TEST(FilterText, EachKindHasItsExactText) {
    for (const auto& c : cases()) EXPECT_EQ(text_of(c.filter), c.text) << c.filter.dump();
}

TEST(StageGraph, EqualiserSplitsIntoBandsAndLaterFiltersFollowTheMix) {
    // The middle band is 0 but still gets its own branch, because the mix needs all three bands to
    // add up to the whole signal. normalize=0 stops amix from scaling its inputs down. The zero
    // gain leaves no volume filter behind, and the inversion carries on from the mix label [q0].
    const auto chain = chain_of(json::array(
            {filter("eq", {{"low", 3}, {"mid", 0}, {"high", -2}}), filter("gain", {{"db", 0}}), filter("invert")}));
    EXPECT_EQ(stage_graph({&chain[0], &chain[1], &chain[2]}),
              kHead + ",acrossover=split=800 5000:order=4th[q0l][q0m][q0h];[q0l]volume=3.0dB[q0L];"
                      "[q0m]volume=0.0dB[q0M];[q0h]volume=-2.0dB[q0H];[q0L][q0M][q0H]amix=inputs=3:normalize=0[q0];"
                      "[q0]anull,aeval=exprs=-val(ch):c=same[o]");
    // Without an equaliser no inner labels are needed, so the filter is simply joined on with a
    // comma.
    const auto gain = chain_of(json::array({filter("gain", {{"db", 3}})}));
    EXPECT_EQ(stage_graph({&gain[0]}), kHead + ",volume=3.0dB[o]");
    // An empty list still gives a valid graph that only converts the format. The noise test below
    // uses it for its "before" sound.
    EXPECT_EQ(stage_graph({}), kHead + "[o]");
}

// ffmpeg is started inside the work folder, so graphs, inputs and outputs can go by bare file
// names.
class RealFfmpeg : public testsupport::TempEnvTest {
protected:
    // env belongs to the base class, which is constructed first, so it can be used in this
    // initialiser.
    std::filesystem::path dir = env.root() / "work";

    void SetUp() override {
        std::filesystem::create_directories(dir);
        // The noise filter's text names its model without a folder (m=std.rnnn), so the model has
        // to lie in the folder ffmpeg runs in, or the graph would not load.
        std::ofstream(dir / kNoiseModelFile, std::ios::binary) << live_filters::rnnoise_model();
    }
    // Runs the stage graph over `input` in the work folder; raw stereo float out.
    testsupport::ProcessResult run(const std::string& graph, const std::string& input, const std::string& output) {
        // The stage graph reads from [src], so the first input is given that label here. The graph
        // goes through a file because the noise text holds single quotes, which would end the
        // shell's own quoting. The temporary stream closes at the end of this statement, before
        // ffmpeg starts.
        std::ofstream(dir / "graph.txt") << "[0:a]anull[src];" << graph;
        // The input is pasted in unquoted so that it can carry several arguments, such as "-f
        // lavfi -i ...".
        return testsupport::run_process(
                {"/bin/sh", "-c",
                 "cd '" + dir.string() + "' && ffmpeg -v error -y " + input +
                         " -filter_complex_script graph.txt -map '[o]' -c:a pcm_f32le -f f32le " + output});
    }
    // Gives interleaved left and right samples, so one frame is two entries. A missing file gives
    // an empty vector, which the size checks then report.
    std::vector<float> raw(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<float> out;
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
        return out;
    }
};

TEST_F(RealFfmpeg, AcceptsEveryGraph) {
    std::vector<AudioFilter> all;
    for (const auto& c : cases()) {
        // stage_graph is handed pointers into this vector, so the vector has to be alive when the
        // graph is built.
        const auto one = chain_of(json::array({c.filter}));
        const auto graph = stage_graph({&one[0]});
        const auto ran = run(graph, "-f lavfi -i sine=frequency=440:duration=0.5", "out.f32");
        EXPECT_EQ(ran.exit_code, 0) << graph << "\n" << ran.err;
        // Half a second at 48000 frames with two channels is 48000 floats. This also shows that no
        // filter swallows or adds samples, whatever the rate and channels of the generated tone.
        EXPECT_EQ(raw("out.f32").size(), 48000u) << graph;
    }
}

// The range counts single floats, not frames, and its end is cut to the data, so a shorter
// recording can be measured with a longer one's length. The start has to lie within the data.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, std::min(to, x.size()) - from)));
}

TEST_F(RealFfmpeg, NoiseModelLowersTheNoiseBedAndKeepsTheSpeech) {
    auto speech = testsupport::espeak("The weather is fine and the meeting starts at nine.", "en-us");
    // The speech is at 16 kHz, so 16000 zeros make one second.
    speech.insert(speech.begin(), 16000, 0.0f);  // one second of noise alone first
    testsupport::write_wav(dir / "speech.wav", speech);
    // The fixed seed makes the noise the same on each run. duration=first ends the mix with the
    // speech, as the noise source has no end of its own, and normalize=0 keeps both at their own
    // level.
    const std::string noisy =
            "-i speech.wav -f lavfi -i anoisesrc=color=pink:amplitude=0.05:seed=7 -filter_complex "
            "'[0:a][1:a]amix=inputs=2:duration=first:normalize=0,aresample=48000' -c:a pcm_s16le noisy.wav";
    ASSERT_EQ(testsupport::run_process({"/bin/sh", "-c", "cd '" + dir.string() + "' && ffmpeg -v error -y " + noisy})
                      .exit_code,
              0);
    const auto chain = chain_of(json::array({filter("noise")}));
    // The untreated sound goes through the same conversion with an empty graph, so the two files
    // differ only by the noise filter.
    ASSERT_EQ(run(stage_graph({}), "-i noisy.wav", "before.f32").exit_code, 0);
    ASSERT_EQ(run(stage_graph({&chain[0]}), "-i noisy.wav", "after.f32").exit_code, 0);
    const auto before = raw("before.f32");
    const auto after = raw("after.f32");
    // The model's window shortens the end a little.
    ASSERT_NEAR(static_cast<double>(after.size()), static_cast<double>(before.size()), 4800.0);
    // Samples are stereo at 48 kHz: the first second is noise alone.
    const double noise_before = rms(before, 9600, 86400), noise_after = rms(after, 9600, 86400);
    // One second is 96000 floats, so speech is measured from there on. The noise range above, 9600
    // to 86400, is 0.1 s to 0.9 s, which leaves out the filter's start and the edge of the speech.
    const double speech_before = rms(before, 96000, before.size()), speech_after = rms(after, 96000, before.size());
    // A quarter of the amplitude is a drop of about 12 dB, while the speech may lose no more than
    // two thirds of its level, about 9.5 dB.
    EXPECT_LT(noise_after, noise_before / 4) << noise_before << " -> " << noise_after;
    EXPECT_GT(speech_after, speech_before / 3) << speech_before << " -> " << speech_after;
}

TEST_F(RealFfmpeg, ModelFolderIsLaidOutAndRepaired) {
    // Asking for the path is also what writes the folder, so the files can be checked straight
    // afterwards.
    const auto folder = live_filters::rnnoise_model_path();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, env.data_dir() / "rnnoise");
    EXPECT_EQ(std::filesystem::file_size(*folder / "std.rnnn"), 302903u);
    EXPECT_EQ(std::filesystem::file_size(*folder / "COPYING"), 1612u);
    EXPECT_EQ(testsupport::read_text(*folder / "std.rnnn").substr(0, 31), "rnnoise-nu model file version 1");

    // A changed byte, and a licence folder in the way.
    std::string damaged(live_filters::rnnoise_model());
    // Flipping one bit keeps the file's length, so the repair has to look at the content and not
    // just the size.
    damaged[1000] ^= 1;
    testsupport::write_text(*folder / "std.rnnn", damaged);
    std::filesystem::remove(*folder / "COPYING");
    // A folder under the licence's name cannot simply be overwritten as a file; the next call
    // still has to succeed.
    std::filesystem::create_directory(*folder / "COPYING");
    ASSERT_TRUE(live_filters::rnnoise_model_path());
    EXPECT_EQ(testsupport::read_text(*folder / "std.rnnn"), live_filters::rnnoise_model());

    std::filesystem::remove_all(*folder);
    // A plain file now stands where the folder belongs. That is not repaired but comes back as an
    // error.
    testsupport::write_text(*folder, "not a folder");
    const auto blocked = live_filters::rnnoise_model_path();
    ASSERT_FALSE(blocked);
    // rfind with position 0 matches only at the very start, so this checks the prefix and leaves
    // the system's own wording open.
    EXPECT_EQ(blocked.error().rfind("папка модели шумодава: ", 0), 0u) << blocked.error();
}

}  // namespace
