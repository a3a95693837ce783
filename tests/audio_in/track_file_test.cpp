// The 48 kHz work tracks: sample conversion, pauses cut by sample position,
// periodic write-out, a failing disk, and the 16 kHz blocks for the listener.
#include "audio_in/track_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using audio_in::Pause;

class TrackFile : public testsupport::TempEnvTest {
protected:
    testsupport::FakeClock clock;
    std::shared_ptr<audio_in::PauseList> pauses = std::make_shared<audio_in::PauseList>();
    std::shared_ptr<audio_in::TrackStart> start = std::make_shared<audio_in::TrackStart>();
    std::filesystem::path path = env.root() / "rec.mic48.pcm";

    // Hands over path, pauses and start as they are at the call, so a test that changes them does
    // so first.
    std::unique_ptr<audio_in::TrackWriter> writer(std::uint16_t channels = 1) {
        auto made = audio_in::create_track_file(path, "микрофона", channels, pauses, start, clock);
        EXPECT_TRUE(made) << made.error();
        return std::move(made).value();
    }
    // Joins the bytes low one first, whatever the machine's own order. Samples may still be held
    // back by a live writer, so the tests let it go out of scope before reading.
    std::vector<std::int16_t> written() {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::int16_t> out;
        unsigned char b[2];
        while (in.read(reinterpret_cast<char*>(b), 2)) out.push_back(static_cast<std::int16_t>(b[0] | (b[1] << 8)));
        return out;
    }
};

TEST_F(TrackFile, SamplesBecomeClampedTruncatedLittleEndianPcm) {
    {
        auto w = writer();
        // Values are clamped to the range -1 to 1, multiplied by 32767 and cut towards zero: 0.5
        // gives 16383.5 and is stored as 16383, while 0.00002 gives 0.66 and is stored as 0.
        const std::vector<float> samples{1.5f, -1.5f, 0.00002f, 0.5f, -0.5f, 1.0f, -1.0f};
        w->write(samples);
    }
    EXPECT_EQ(written(), (std::vector<std::int16_t>{32767, -32767, 0, 16383, -16383, 32767, -32767}));
}

TEST_F(TrackFile, PausesAreCutBySamplePositionFromTheTrackStart) {
    const auto t0 = clock.now();
    // Frame k stands for t0 + k / 48000 s; 1 ms is 48 frames.
    const struct {
        const char* name;
        std::vector<Pause> pauses;
        std::size_t kept;  // of two blocks of 512 frames
        std::int16_t first;
    } cases[] = {
            {"no pause", {}, 1024, 0},
            {"open pause from before the start", {{t0 - 1s, std::nullopt}}, 0, 0},
            {"pause ending inside the second block", {{t0 - 1s, t0 + 15ms}}, 1024 - 720, 720},
            {"pause inside the first block", {{t0 + 2ms, t0 + 4ms}}, 1024 - 96, 0},
            {"pause ending at a fraction of a frame rounds up", {{t0 + 1ms, t0 + 1ms + 1ns}}, 1023, 0},
    };
    // A pause up to 15 ms removes 15 * 48 = 720 frames, so frame 720 comes first and 304 remain.
    // From 2 to 4 ms, frames 96 to 191 go. The end at 1 ms and 1 ns falls just past frame 48 and
    // rounds up to 49, so exactly one frame is lost.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pauses->value = c.pauses;
        start = std::make_shared<audio_in::TrackStart>();
        start->set_once(t0);
        {
            auto w = writer();
            std::vector<float> block(512);
            for (int b = 0; b < 2; ++b) {
                // Sample k is stored as the number k, so the first value in the file tells which
                // frame was kept first. The added half keeps float rounding from cutting k down to
                // k - 1.
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = (static_cast<float>(b * 512 + i) + 0.5f) / 32767.0f;
                w->write(block);
            }
        }
        const auto got = written();
        ASSERT_EQ(got.size(), c.kept);
        if (!got.empty()) {
            EXPECT_EQ(got.front(), c.first);
        }
    }
}

// An open pause covers the whole recording, yet all 1024 samples, 512 stereo frames, are kept:
// without a start, frames have no time to compare with the pause.
TEST_F(TrackFile, NothingIsCutBeforeTheStartIsKnown) {
    pauses->value = {{clock.now() - 1s, std::nullopt}};
    {
        auto w = writer(2);
        w->write(std::vector<float>(1024, 0.25f));
    }
    EXPECT_EQ(written().size(), 1024u);
}

TEST_F(TrackFile, WritesOutEveryFiveSeconds) {
    auto w = writer();
    w->write(std::vector<float>(512, 0.1f));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    clock.advance(5s);
    // This write finds five seconds gone and puts out both blocks, the held one included: 2 * 512
    // samples of 2 bytes are 2048.
    w->write(std::vector<float>(512, 0.1f));
    EXPECT_EQ(std::filesystem::file_size(path), 2048u);
}

TEST_F(TrackFile, FullDiskWarnsOnceAndStopsWriting) {
    // This device opens normally but fails writes with a full-disk error. The clock is not
    // advanced here, so the error must surface through the amount written, 614400 bytes in all.
    path = "/dev/full";
    auto w = writer();
    for (int i = 0; i < 600; ++i) w->write(std::vector<float>(512, 0.1f));
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: дорожка микрофона не пишется: ").size(), 1u);
}

TEST_F(TrackFile, UncreatableFileIsAnError) {
    auto made = audio_in::create_track_file(env.root() / "missing" / "x.pcm", "микрофона", 1, pauses, start, clock);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "не создать дорожку видео: No such file or directory");
}

TEST(LiveBlocks, FramesAreAveragedThreeToOneInto512SampleBlocks) {
    audio_in::LiveBlocks mono;
    std::vector<std::vector<float>> out;
    std::vector<float> ramp(3072);
    // The ramp repeats 0, 1, 2, so each group of three averages to 1. Its 3072 samples become
    // 1024, exactly two blocks.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 3);
    audio_in::push_track_samples(out, mono, ramp);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 512u);
    EXPECT_FLOAT_EQ(out[1][511], 1.0f);

    audio_in::LiveBlocks stereo;
    stereo.frame_size = 2;
    out.clear();
    // 3000 stereo samples are 1500 frames and average to 500 samples, 12 short of a block, so they
    // wait in pending.
    audio_in::push_track_samples(out, stereo, std::vector<float>(3000, 0.5f));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stereo.pending.size(), 500u);
    // The 1500th frame was the third of a group; one more frame starts the next.
    audio_in::push_track_samples(out, stereo, std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(stereo.pending.size(), 501u);
    // Each frame is 1 and 0, so 0.5 shows that the channels are averaged as well.
    EXPECT_FLOAT_EQ(stereo.pending.back(), 0.5f);
}

}  // namespace
