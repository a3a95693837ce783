// The defaults' test take through its command, on a private PulseAudio server:
// exact lengths, the clamped seconds, the sound of each source, bad arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/wav.h"
#include "live_filters/listen.h"
#include "support/command_call.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::SoundServer;

struct TakeFile {
    lib::WavLayout layout;
    float peak = 0;
};

TakeFile read_take(const std::string& track) {
    std::ifstream in(live_filters::filter_test_dir(track), std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    TakeFile take{lib::read_wav_layout(bytes).value()};
    // Samples are read as 32-bit floats from byte 44 on, the first one past the header. The bound
    // drops an incomplete sample at the end, and a file with no samples leaves the peak at 0.
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        float v;
        std::memcpy(&v, bytes.data() + at, 4);
        take.peak = std::max(take.peak, std::fabs(v));
    }
    return take;
}

class FilterTestTake : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
    // Built from the base class's env, which exists by then because bases are constructed before
    // members.
    SoundServer server{env};
};

TEST_F(FilterTestTake, BothSourcesGiveTakesOfExactLength) {
    // Both sounds start once, before the loop, so they must still be playing during the second,
    // five-second take for its peaks to pass.
    server.play(server.tone(440, 12, 0.5), SoundServer::kOutput, "tone-out");
    server.play(server.tone(300, 12, 0.5), SoundServer::kMicFeed, "tone-mic");
    // Asked seconds, the seconds taken (0 is clamped to 1).
    for (const auto& [asked, secs] : {std::pair{0, 1u}, std::pair{5, 5u}}) {
        const auto out = testsupport::call_command("filters_test_record", json{{"secs", asked}});
        ASSERT_TRUE(out.resolved()) << out.error();
        EXPECT_EQ(out.value(), (json{{"mic", true}, {"sys", true}, {"secs", secs}}));
        const auto mic = read_take("mic"), sys = read_take("sys");
        EXPECT_EQ(mic.layout.channels, 1u);
        // Samples are counted over all channels at 48000 per channel and second: five seconds give
        // 240000 for the mono mic and 480000 for the stereo sys.
        EXPECT_EQ(mic.layout.samples, 48000u * secs);
        EXPECT_EQ(sys.layout.channels, 2u);
        EXPECT_EQ(sys.layout.samples, 96000u * secs);
        EXPECT_GT(mic.peak, 0.3f) << asked;
        EXPECT_GT(sys.peak, 0.3f) << asked;
    }
}

TEST_F(FilterTestTake, BadSecondsTouchNoFile) {
    for (const json& secs : {json(2.5), json(-1), json("5")}) {
        const auto out = testsupport::call_command("filters_test_record", json{{"secs", secs}});
        EXPECT_TRUE(out.rejected()) << secs;
    }
    // A missing parent folder shows that the arguments were refused before anything was created on
    // disk.
    EXPECT_FALSE(fs::exists(live_filters::filter_test_dir("mic").parent_path()));
}

}  // namespace
