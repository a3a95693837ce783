// The sound cues through a real PulseAudio server: each reaches the output for
// about its length, and the end of the queue plays "Done" only while sounds are on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jobs/job_fixture.h"
#include "config/config.h"
#include "sounds/sounds.h"
#include "support/log_lines.h"
#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;

class SoundCues : public testsupport::TempEnvTest {
protected:
    testsupport::SoundServer server{env};
};

TEST_F(SoundCues, EachCueReachesTheOutputForAboutItsLength) {
    const struct {
        sounds::Cue cue;
        double seconds;
    } cues[] = {{sounds::Cue::Start, 0.40}, {sounds::Cue::Stop, 0.46}, {sounds::Cue::Done, 1.54}};
    for (const auto& c : cues) {
        server.record();
        sounds::play(c.cue);
        EXPECT_TRUE(server.wait_played(20s)) << static_cast<int>(c.cue);
        const auto heard = server.stop_recording();
        EXPECT_GT(heard.peak, 0.3) << static_cast<int>(c.cue);
        EXPECT_NEAR(heard.loud_sec, c.seconds, 0.12) << static_cast<int>(c.cue);
    }
    EXPECT_TRUE(testsupport::log_entries_starting("WARN звук").empty());
}

TEST_F(SoundCues, NoSoundServerIsOnlyAWarning) {
    env.set_env("PULSE_SERVER", "unix:" + (env.root() / "no-server").string());
    sounds::play(sounds::Cue::Done);
    for (int i = 0; i < 100 && testsupport::log_entries_starting("WARN звук").empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testsupport::log_entries_starting("WARN звук"), std::vector<std::string>{"WARN звук Done не проигрался"});
}

// The real worker with the program's own cue, the recognition stood in for.
class DoneCue : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        auto steps = jobtest::stub_steps(stubs);
        steps.play_done_cue = jobs::default_job_steps().play_done_cue;
        use(std::move(steps));
    }
    testsupport::SoundServer server{env};
};

TEST_F(DoneCue, TheEndOfTheQueueSoundsOnlyWhileSoundsAreOn) {
    const struct {
        nlohmann::json setting;  // null: not set
        bool heard;
    } cases[] = {{nullptr, true}, {1, true}, {true, true}, {0, false}, {false, false}, {0.4, false}};
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(config::update([&](config::Config& settings) {
            settings = nlohmann::json::object();
            if (!c.setting.is_null()) config::set_path(settings, "sounds.enabled", c.setting);
        }));
        const auto file = media("talk" + std::to_string(n++) + ".wav");
        server.record();
        ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {file.string()}}}).resolved());
        ASSERT_TRUE(wait_event("job:done", file.string())) << c.setting;
        // A cue, when one is played, starts after job:done; silence is given the same time.
        EXPECT_EQ(server.wait_played(c.heard ? 20s : 4s), c.heard) << c.setting;
        const auto heard = server.stop_recording();
        EXPECT_EQ(heard.peak > 0.3, c.heard) << c.setting << " peak " << heard.peak;
    }
}

}  // namespace
