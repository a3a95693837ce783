// The 16 kHz work WAVs: readable up to their last checkpoint after a crash,
// whole after finish, and a full disk reported as an error.
#include "calls/work_wav.h"

#include <gtest/gtest.h>

#include <cmath>

#include "screenrec/wav_reader.h"
#include "support/temp_env.h"

namespace {

TEST(WorkWav, SamplesFollowTheOneConversionRule) {
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {{0.5f, 16383}, {-1.0f, -32767}, {2.0f, 32767}, {-3.0f, -32767}, {0.00002f, 0}, {-0.99999f, -32766}};
    for (const auto& c : cases) EXPECT_EQ(calls::to_pcm16(c.in), c.out) << c.in;
    EXPECT_EQ(calls::to_pcm16(std::nanf("")), 0);
}

TEST(WorkWav, HeaderCountsTheSamplesOfTheLastCheckpoint) {
    testsupport::TempEnv env;
    const auto path = env.root() / "a.mic.wav";
    auto wav = calls::WorkWav::create(path);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(screenrec::wav_sample_count(path), 0u);
    ASSERT_TRUE(wav->write(std::vector<float>(16000, 0.25f)));
    ASSERT_TRUE(wav->checkpoint());
    ASSERT_TRUE(wav->write(std::vector<float>(8000, 0.25f)));
    // As a crash leaves it: the header still says one second.
    EXPECT_EQ(screenrec::wav_sample_count(path), 16000u);
    ASSERT_TRUE(wav->finish());
    EXPECT_EQ(screenrec::wav_sample_count(path), 24000u);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 48000u);
}

TEST(WorkWav, FullDiskOrMissingFolderIsAnError) {
    const auto full = calls::WorkWav::create("/dev/full");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().rfind("не создать /dev/full: ", 0), 0u) << full.error();
    const auto missing = calls::WorkWav::create("/nonexistent/dir/a.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("не создать /nonexistent/dir/a.wav: ", 0), 0u) << missing.error();
}

}  // namespace
