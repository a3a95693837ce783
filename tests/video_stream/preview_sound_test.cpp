// The preview's sound as the program plays it: the decision rules on their
// own, then real ffmpeg into a real private sound server (PulseAudio and
// PipeWire's pulse server), recorded from the output's monitor.
#include "video_stream/preview_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::SoundServer;
using video_stream::SoundTrack;
using video_stream::SoundWanted;
namespace fs = std::filesystem;

double level(const video_stream::SoundHeard& heard) {
    const auto it = heard.levels.find("mix");
    return it == heard.levels.end() ? -1.0 : it->second;
}

SoundWanted wanted(std::vector<SoundTrack> tracks, double at, double rate = 1.0, bool playing = true) {
    return {std::move(tracks), at, rate, playing, "test"};
}

TEST(PreviewSoundRules, OnlyOtherFilesSpeedOrASeekStartTheDecodersAnew) {
    const std::vector<SoundTrack> mix{{"mix", "/a.m4a", 1.0}};
    const auto playing = wanted(mix, 10.0);
    struct Case {
        const char* what;
        SoundWanted wish;
        bool restart;
    };
    const Case cases[] = {
            {"the same, a little later", wanted(mix, 10.5), false},
            {"another gain", wanted({{"mix", "/a.m4a", 0.2}}, 10.0), false},
            {"another file", wanted({{"mix", "/b.m4a", 1.0}}, 10.0), true},
            {"two tracks", wanted({{"mic", "/m.m4a", 1.0}, {"sys", "/s.m4a", 1.0}}, 10.0), true},
            {"another speed", wanted(mix, 10.0, 1.5), true},
            {"a seek ahead", wanted(mix, 12.0), true},
            {"a seek back", wanted(mix, 8.5), true},
    };
    for (const auto& c : cases) EXPECT_EQ(video_stream::sound_must_restart(playing, 10.0, c.wish), c.restart) << c.what;
}

TEST(PreviewSoundRules, SoundOffTimeSlipsBackByTheFramesItIsOff) {
    EXPECT_EQ(video_stream::sound_slip_frames(10.0, 10.03, 1.0), 0);
    EXPECT_EQ(video_stream::sound_slip_frames(10.0, 9.97, 1.0), 0);
    EXPECT_EQ(video_stream::sound_slip_frames(10.0, 10.1, 1.0), 4800);  // behind: skip
    EXPECT_EQ(video_stream::sound_slip_frames(10.0, 9.9, 1.0), -4800);  // ahead: wait
    EXPECT_EQ(video_stream::sound_slip_frames(10.0, 10.2, 2.0), 4800);  // twice as fast: half the frames
}

TEST(PreviewSoundRules, TheDecoderReadsTheFirstSoundTrackFromItsTimeAtItsSpeed) {
    const auto args = video_stream::sound_decoder_args("/v/Запись.m4a", 12.5, 1.5);
    const auto at = [&](const std::string& flag) {
        const auto it = std::find(args.begin(), args.end(), flag);
        return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(at("-ss"), "12.500");
    EXPECT_EQ(at("-i"), "/v/Запись.m4a");
    EXPECT_EQ(at("-map"), "0:a:0");
    EXPECT_EQ(at("-af").rfind("atempo=1.500,pan=stereo|", 0), 0u) << at("-af");
    EXPECT_EQ(at("-f"), "f32le");
    EXPECT_EQ(args.back(), "pipe:1");
    const auto plain = video_stream::sound_decoder_args("/v/a.m4a", 0, 1.0);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "-ss"), 0);
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                            [](const std::string& a) { return a.find("atempo") != std::string::npos; }),
              0);
}

TEST(PreviewSoundRules, TracksMixWithTheirGainsAndTellTheirPeak) {
    std::vector<float> mix(4, 0.0f);
    const std::vector<float> a{0.5f, -0.5f, 0.25f, 0.0f};
    const std::vector<float> b{0.2f, 0.2f, -0.8f, 0.1f};
    EXPECT_DOUBLE_EQ(video_stream::mix_track(mix, a, 0.5, 0.5), 0.25);
    EXPECT_NEAR(video_stream::mix_track(mix, b, 1.0, 1.0), 0.8, 1e-6);
    EXPECT_FLOAT_EQ(mix[0], 0.45f);
    EXPECT_FLOAT_EQ(mix[2], -0.675f);

    // A fade runs over the chunk: the first frame at the gain before, the
    // last at the new one, both sides of a frame alike.
    std::vector<float> fade(6, 0.0f);
    const std::vector<float> ones(6, 1.0f);
    EXPECT_FLOAT_EQ(video_stream::mix_track(fade, ones, 0.0, 0.5), 0.5);
    EXPECT_EQ(fade, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f}));
}

class PreviewSoundOnAServer : public testsupport::TempEnvTest {
protected:
    SoundServer server{env};

    // The recorder's mono of the stereo output: PulseAudio averages the two
    // sides, PipeWire's mixer keeps their power.
    double heard_level(double amplitude) const {
        return server.kind() == testsupport::SoundServerKind::PipeWire ? amplitude * std::sqrt(2.0) : amplitude;
    }

    struct Told {
        video_stream::SoundHeard heard;  // the last answer
        double at = 0.0;                 // the time told with the last wish
    };

    // Tells the player's wish as a playing page does, ten times a second, for `span`.
    static Told play_for(const std::vector<SoundTrack>& tracks, double from, std::chrono::milliseconds span) {
        const auto start = std::chrono::steady_clock::now();
        Told last;
        for (auto now = start; now - start < span; now = std::chrono::steady_clock::now()) {
            last.at = from + std::chrono::duration<double>(now - start).count();
            last.heard = video_stream::follow_preview_sound(wanted(tracks, last.at));
            std::this_thread::sleep_for(100ms);
        }
        return last;
    }

    static void stop() { (void)video_stream::follow_preview_sound(wanted({}, 0, 1.0, false)); }

    bool streams_gone_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!server.playing_streams().empty())
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(50ms);
        return true;
    }
};
using PreviewSound = testsupport::OnBothSoundServers<PreviewSoundOnAServer>;

// Real time: the tone is heard from where the player is, at its level, and the
// output closes a moment after the player pauses and when its page goes quiet.
TEST_P(PreviewSound, PlaysTheTrackOnThePlayersTimeAndClosesWhenItStops) {
    const auto tone = server.tone(440, 20, 0.5);
    const std::vector<SoundTrack> mix{{"mix", tone, 1.0}};
    server.record();
    const auto [heard, told_at] = play_for(mix, 5.0, 2500ms);
    const auto got = server.stop_recording();
    EXPECT_NEAR(got.peak, heard_level(0.5), 0.05);
    EXPECT_GT(got.loud_sec, 1.8);
    EXPECT_TRUE(heard.playing);
    // What the output plays as the last wish comes: that wish's time, within the slip's bound and a chunk or two.
    EXPECT_NEAR(heard.at, told_at, 0.2);
    EXPECT_NEAR(level(heard), 0.5, 0.1);
    stop();
    EXPECT_TRUE(streams_gone_within(2s));

    // A page that stops telling (it went) is no longer heard.
    (void)play_for(mix, 0.0, 500ms);
    EXPECT_FALSE(server.playing_streams().empty());
    EXPECT_TRUE(streams_gone_within(5s));
}

// Real time: a restart of the sound server mid-play, and the sound comes back by itself.
TEST_P(PreviewSound, ComesBackAfterTheSoundServerRestarts) {
    const auto tone = server.tone(440, 20, 0.5);
    const std::vector<SoundTrack> mix{{"mix", tone, 1.0}};
    (void)play_for(mix, 0.0, 1000ms);
    server.restart();
    (void)play_for(mix, 1.0, 1500ms);
    server.record();
    (void)play_for(mix, 2.5, 2000ms);
    const auto got = server.stop_recording();
    stop();
    EXPECT_NEAR(got.peak, heard_level(0.5), 0.05);
    EXPECT_GT(got.loud_sec, 1.5);
    EXPECT_TRUE(streams_gone_within(2s));
}

// Another player's pause does not silence the one that plays; a gain of 0 silences it.
TEST_P(PreviewSound, AnotherPlayersPauseLeavesItAndItsGainRulesItsLevel) {
    const auto tone = server.tone(440, 20, 0.5);
    (void)play_for({{"mix", tone, 1.0}}, 0.0, 600ms);
    (void)video_stream::follow_preview_sound({{}, 0.0, 1.0, false, "another"});
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(server.playing_streams().empty());
    // What the output held at the old gain is played out before the recording.
    (void)play_for({{"mix", tone, 0.0}}, 1.0, 400ms);
    server.record();
    const auto heard = play_for({{"mix", tone, 0.0}}, 1.4, 1500ms).heard;
    const auto quiet = server.stop_recording();
    EXPECT_LT(quiet.peak, 0.02);
    EXPECT_GE(level(heard), 0.0);
    EXPECT_LT(level(heard), 0.02);
    stop();
}

// Real time: two players (a picture's sound, its music) play at once, each
// on its own time and out of its own output; a clip that ran out is told as
// ended, and one player's pause leaves the other playing.
TEST_P(PreviewSound, TwoPlayersPlayTogetherAndAClipThatRanOutSaysSo) {
    const auto picture = server.tone(440, 20, 0.3);
    const auto music = server.tone(660, 1.5, 0.3);
    const auto tell = [](const std::string& player, const fs::path& file, double at, bool playing = true) {
        return video_stream::follow_preview_sound({{{"mix", file, 1.0}}, at, 1.0, playing, player});
    };
    server.record();
    video_stream::SoundHeard music_heard;
    std::size_t outputs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (double t = 0; t < 2.5 && !music_heard.ended;
         t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) {
        (void)tell("editor", picture, 3.0 + t);
        music_heard = tell("music", music, t);
        outputs = std::max(outputs, server.playing_streams().size());
        std::this_thread::sleep_for(100ms);
    }
    const auto both = server.stop_recording();
    EXPECT_EQ(outputs, 2u);
    EXPECT_TRUE(music_heard.ended) << "the music's 1.5 s were told as ended within 2.5 s";
    EXPECT_FALSE(music_heard.playing);
    // Both tones at once are louder than either.
    EXPECT_GT(both.peak, heard_level(0.45));

    (void)tell("music", music, 0.2);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.playing_streams().size(), 2u);
    (void)tell("music", music, 0.5, false);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (server.playing_streams().size() > 1 && std::chrono::steady_clock::now() < end) {
        (void)tell("editor", picture, 7.0);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(server.playing_streams().size(), 1u);
    (void)tell("editor", picture, 7.0, false);
    EXPECT_TRUE(streams_gone_within(2s));
}

INSTANTIATE_TEST_SUITE_P(Servers, PreviewSound, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
