// Mixing the work tracks into the recording file: gains, headroom, clamping,
// unequal lengths, unreadable formats, and a recording file that is either
// whole or untouched.
#include "screenrec/wav_mix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "calls/work_wav.h"
#include "screenrec/wav_reader.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// Writes a finished PCM track and hands its path back, so a call can stand where a path is needed.
// The checks are EXPECT because ASSERT works only in functions that return void.
fs::path pcm_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
    auto wav = calls::WorkWav::create(path);
    EXPECT_TRUE(wav);
    EXPECT_TRUE(wav->write_pcm(samples));
    EXPECT_TRUE(wav->finish());
    return path;
}

// Reads a file back through the program's own reader. A failed read is recorded as -99999, which
// no 16-bit sample can equal, and that is why the results are 32 bits wide.
std::vector<std::int32_t> samples_of(const fs::path& path) {
    auto reader = screenrec::WavSampleReader::open(path);
    EXPECT_TRUE(reader);
    std::vector<std::int32_t> out;
    while (!reader->at_end()) out.push_back(reader->next().value_or(-99999));
    return out;
}

class WavMix : public testsupport::TempEnvTest {};

TEST_F(WavMix, SampleRuleTable) {
    // The rule is (a * ga + b * gb) * 0.8, then a clamp to 16 bits. 20000 at gain 2 is 40000, too
    // large by itself, but 32000 after the headroom, so the clamp has to come last. Two full-scale
    // samples still reach 52427 and are clamped to 32767.
    const struct {
        std::int16_t a;
        std::optional<std::int16_t> b;
        float ga, gb;
        std::int32_t out;
    } cases[] = {{16384, std::nullopt, 1, 1, 13107},   {1000, 1000, 1, 1, 1600},
                 {20000, std::nullopt, 2, 1, 32000},   {32767, 32767, 1, 1, 32767},
                 {-32768, std::nullopt, 1, 1, -26214}, {12345, 12345, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        const auto a = pcm_wav(env.root() / "t.mic.wav", {c.a});
        // Left empty when the row has one track; the 0.8 applies all the same, as 16384 giving
        // 13107 shows.
        std::optional<fs::path> b;
        if (c.b) b = pcm_wav(env.root() / "t.sys.wav", {*c.b});
        const auto out = env.root() / "t.wav";
        auto mixed = screenrec::mix_wav_tracks(out, a, b, c.ga, c.gb);
        ASSERT_TRUE(mixed) << mixed.error();
        EXPECT_EQ(samples_of(out), std::vector<std::int32_t>{c.out});
    }
}

TEST_F(WavMix, LongerTrackSetsTheLengthAndCrashHeaderLimitsIt) {
    const auto a = pcm_wav(env.root() / "c.mic.wav", std::vector<std::int16_t>(10, 100));
    const auto b = pcm_wav(env.root() / "c.sys.wav", std::vector<std::int16_t>(16000, 100));
    auto mixed = screenrec::mix_wav_tracks(env.root() / "c.wav", a, b, 1, 1);
    ASSERT_TRUE(mixed);
    // The result is the length in seconds: 16000 samples at 16000 a second, set by the longer
    // track.
    EXPECT_FLOAT_EQ(*mixed, 1.0f);
    const auto out = samples_of(env.root() / "c.wav");
    EXPECT_EQ(out[0], 160);
    // The short track has ended after ten samples, so just 100 * 0.8 is left, where the first
    // sample had 200 * 0.8.
    EXPECT_EQ(out[10], 80);

    // Bytes past the header's count (written after the last checkpoint) are left out.
    std::ofstream(a, std::ios::app | std::ios::binary) << std::string(200, '\x10');
    // The 200 extra bytes would be 100 more samples. The result must stay 10 / 16000 = 0.000625 s,
    // because the count in the header decides and not the size of the file.
    auto alone = screenrec::mix_wav_tracks(env.root() / "d.wav", a, std::nullopt, 1, 1);
    ASSERT_TRUE(alone);
    EXPECT_FLOAT_EQ(*alone, 0.000625f);
}

TEST_F(WavMix, FloatTrackGivesAnEmptyMix) {
    // Starts from a PCM header and patches the format tag, the sample width and the data size, so
    // that the file is a well-formed WAV of a kind the mixer does not read.
    auto header = calls::wav_header(4);
    header[20] = 3;   // IEEE float
    header[34] = 32;  // bits
    header[40] = 16;  // 4 samples of 4 bytes
    std::ofstream(env.root() / "f.wav", std::ios::binary)
            << std::string(header.begin(), header.end()) << std::string(16, '\0');
    auto mixed = screenrec::mix_wav_tracks(env.root() / "out.wav", env.root() / "f.wav", std::nullopt, 1, 1);
    ASSERT_TRUE(mixed) << mixed.error();
    // An unsupported format is not an error: the mix succeeds with a length of zero, unlike the
    // junk file further down, which fails.
    EXPECT_EQ(*mixed, 0.0f);
}

// A FIFO or a device at a track's name is no track: the reader answers at once.
TEST_F(WavMix, ATrackOfAnotherKindIsRefusedAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends,
    // so the kind of file has to be checked before anything is read.
    ASSERT_EQ(::mkfifo((env.root() / "fifo.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", env.root() / "zero.wav");
    for (const char* name : {"fifo.wav", "zero.wav"}) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(screenrec::WavSampleReader::open(env.root() / name, screenrec::WavLength::OnDisk)) << name;
        EXPECT_FALSE(screenrec::wav_sample_count(env.root() / name)) << name;
        // Catches an answer that is merely slow; a read that really blocked would hang the test
        // before this line.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << name;
    }
}

TEST_F(WavMix, FailedMixLeavesTheRecordingFileUntouched) {
    const auto out = env.root() / "keep.wav";
    std::ofstream(out) << "earlier";
    std::ofstream(env.root() / "junk.wav") << "not a wav at all";
    auto mixed = screenrec::mix_wav_tracks(out, env.root() / "junk.wav", std::nullopt, 1, 1);
    ASSERT_FALSE(mixed);
    // rfind with position 0 is a test for a prefix. The text after the colon is the reason, which
    // is left open.
    EXPECT_EQ(mixed.error().rfind("не прочитать " + (env.root() / "junk.wav").string() + ": ", 0), 0u);
    EXPECT_EQ(testsupport::read_text(out), "earlier");
    // Both the folder and the track are bad here, and the error names the output: it is created
    // before the tracks are read.
    auto nowhere = screenrec::mix_wav_tracks(env.root() / "no" / "x.wav", env.root() / "junk.wav", std::nullopt, 1, 1);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().rfind("не создать " + (env.root() / "no" / "x.wav").string() + ": ", 0), 0u);
}

// A recording file named as long as the file system allows is mixed through
// a work file whose name is cut to fit.
TEST_F(WavMix, TheLongestNameIsMixedWhole) {
    std::string ya;
    // The letter takes two bytes in UTF-8, so with "a.wav" the name is exactly 255 bytes and any
    // suffix added to it would be too long.
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    const auto out = env.root() / (ya + "a.wav");
    const auto a = pcm_wav(env.root() / "l.mic.wav", std::vector<std::int16_t>(10, 100));
    EXPECT_LE(screenrec::mix_part_path(out).filename().native().size(), 255u);
    auto mixed = screenrec::mix_wav_tracks(out, a, std::nullopt, 1, 1);
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(samples_of(out).size(), 10u);
    // After a successful mix the work file is gone, so nothing but the recording remains under
    // this name.
    EXPECT_FALSE(fs::exists(screenrec::mix_part_path(out)));
}

}  // namespace
