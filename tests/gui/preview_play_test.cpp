// The "Видео" tab's preview in the product's own window on software GL,
// worked with clicks on the display: a transcribed H.264 + AAC file plays from
// its big play button, and once paused a press on the timeline shows the frame
// there without play; a screen recording shows the frame of a press before
// anything played. Standing still, the editor costs its web processes at most
// two per cent of one core. The transcript's mini player draws the same way
// and plays and seeks from its own bar. WebKitGTK, the vlvideo scheme, the
// stream server and ffmpeg are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/screen_entry.h"
#include "history/entries.h"
#include "record_files/lookup.h"
#include "support/asr_models.h"
#include "support/cpu_load.h"
#include "support/media.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A paused editor draws nothing, plays nothing and fetches nothing: with its
// stream player's timers and the engine's frame clock stopped it stays under
// this share of one core, summed over every thread of the web processes.
constexpr double kRestPercent = 2;

class PreviewPlay : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The components are in place: no download comes and goes over the editor while it is measured.
        program_ = env.root() / "program";
        testsupport::place_ready_components(program_, env.data_dir() / "models");
        testsupport::write_text(env.data_dir() / "config.json",
                                nlohmann::json{{"onboarding", {{"completed", true}}},
                                               {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                               {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                                        .dump());
        env.set_env("VELMORA_TEST_MODELS", program_.string());
        env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    }

    // A transcribed 30-second interview in the history, with these utterances.
    void place_interview(const nlohmann::json& utterances) {
        const fs::path clip = env.root() / "Видео" / "Интервью.mp4";
        make_clip(clip, 30, 1);
        testsupport::write_text(history::transcripts_dir() / "1765000000-Интервью.json",
                                nlohmann::json{{"key", clip.string()},
                                               {"file", clip.string()},
                                               {"created_at", 1765000000},
                                               {"title", "Интервью с гостем"},
                                               {"duration_sec", 30},
                                               {"names", {"Спикер 1"}},
                                               {"utterances", utterances}}
                                        .dump());
    }

    // `seconds` / 3 of red, then of green, then of blue, `size` pixels, with
    // `tones` sound streams (a screen recording has two: the microphone and the system).
    static void make_clip(const fs::path& clip, int seconds, int tones, const std::string& size = "640x360") {
        fs::create_directories(clip.parent_path());
        const std::string third = std::to_string(seconds / 3);
        const std::string s = ":s=" + size + ":r=30:d=" + third;
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "color=c=red" + s + "[a];color=c=lime" + s + "[b];color=c=blue" + s +
                                                 "[c];[a][b][c]concat=n=3:v=1:a=0[out0]"};
        for (int i = 0; i < tones; ++i)
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(300 + 200 * i) +
                                             ":sample_rate=48000:duration=" + std::to_string(seconds)});
        args.insert(args.end(), {"-map", "0:v"});
        for (int i = 0; i < tones; ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                 "-shortest", clip.string()});
        testsupport::make_media(args);
    }

    // `meanwhile` runs every 100 ms with what the probe has printed so far.
    std::map<std::string, nlohmann::json> run_probe(const std::vector<std::string>& args,
                                                    const std::function<void(const std::string&)>& meanwhile = {}) {
        const fs::path out = env.root() / "probe.out";
        std::vector<std::string> argv{VELMORA_PREVIEW_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        guitest::Background probe(argv, env.root(), out);
        while (meanwhile && probe.running()) {
            meanwhile(testsupport::read_text(out));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(probe.wait(400s), 0) << testsupport::read_text(out);
        return guitest::probe_steps(testsupport::read_text(out));
    }

    fs::path program_;
};

bool shows(const nlohmann::json& pixel, int r, int g, int b) {
    if (!pixel.is_array() || pixel.size() != 3) return false;
    const int want[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        if (std::abs(pixel[i].get<int>() - want[i]) > 70) return false;
    return true;
}

// Real time: the clock of the playing preview, the frame after a press, the
// cost at rest, then the mini player's frame after a press on its seek bar
// while it plays, and its sound heard after it.
using HeardPreviewPlay = testsupport::OnBothSoundServers<PreviewPlay>;

TEST_P(HeardPreviewPlay, ATranscribedFilePlaysAndShowsTheFrameWhereTheTimelineIsPressed) {
    place_interview({{{"start", 0.5}, {"end", 2.5}, {"speaker", 0}, {"text", "Добрый день"}}});
    testsupport::SoundServer sound{env, GetParam()};
    bool listening = false;
    auto steps = run_probe({"Интервью с гостем"}, [&](const std::string& printed) {
        if (!listening && printed.find("\"mini\"") != std::string::npos) {
            listening = true;
            sound.record();
        }
    });
    ASSERT_TRUE(listening);
    const auto heard = sound.stop_recording();
    ASSERT_EQ(steps["opened"]["status"], "ready") << steps["opened"];
    EXPECT_GT(steps["play"]["time"].get<double>(), 1.5) << steps["play"];
    // Playing, the program draws the picture under the page; paused, the page's canvas has it.
    EXPECT_TRUE(shows(steps["play"]["pixel"], 255, 0, 0)) << steps["play"];
    EXPECT_EQ(steps["play"]["drawn_by"], "program") << steps["play"];
    EXPECT_NE(steps["play"]["counter"], "0:00:00") << steps["play"];
    // Full screen the engine's backdrop lies over any hole: the page draws it there, and plays on.
    EXPECT_TRUE(shows(steps["full"]["pixel"], 255, 0, 0)) << steps["full"];
    EXPECT_EQ(steps["full"]["drawn_by"], "page") << steps["full"];
    EXPECT_EQ(steps["full"]["paused"], false) << steps["full"];
    // Its box grown while it plays: the picture fills the new place too, not what the page showed there before.
    EXPECT_TRUE(shows(steps["moved"]["pixel"], 255, 0, 0)) << steps["moved"];
    EXPECT_EQ(steps["moved"]["drawn_by"], "program") << steps["moved"];
    // Paused, the page's canvas takes the picture back with no moment of the window's ground between.
    EXPECT_TRUE(shows(steps["paused"]["pixel"], 255, 0, 0)) << steps["paused"];
    EXPECT_EQ(steps["paused"]["gaps"], 0) << steps["paused"];
    ASSERT_TRUE(steps["seek"].is_object()) << steps["seek"];
    EXPECT_EQ(steps["seek"]["paused"], true) << steps["seek"];
    EXPECT_TRUE(shows(steps["seek"]["pixel"], 0, 255, 0)) << steps["seek"];
    EXPECT_EQ(steps["seek"]["drawn_by"], "page") << steps["seek"];
    EXPECT_EQ(steps["seek"]["counter"], "0:15:00") << steps["seek"];
    std::printf("editor at rest: %s, History: %s\n", steps["rest"].dump().c_str(), steps["history"].dump().c_str());
    EXPECT_LE(steps["rest"].value("percent", 1e9), kRestPercent) << steps["rest"] << steps["history"];
    ASSERT_TRUE(steps["mini"].is_object()) << steps["mini"];
    EXPECT_EQ(steps["mini"]["player"], "vl-frames") << steps["mini"];
    EXPECT_EQ(steps["mini"]["paused"], false) << steps["mini"];
    EXPECT_GT(steps["mini"]["time"].get<double>(), 20) << steps["mini"];
    EXPECT_TRUE(shows(steps["mini"]["pixel"], 0, 0, 255)) << steps["mini"];
    // The mini player's sound, played on after the press.
    EXPECT_GT(heard.peak, 0.1) << heard.loud_sec;
    EXPECT_GT(heard.loud_sec, 2.0) << heard.peak;
}

// Real time: the frame after a press far from what the stream has made, the
// cost at rest with the sound engine; a recording taller than its stage comes
// as high as the stage shows it.
TEST_F(PreviewPlay, AScreenRecordingShowsTheFrameOfAPressBeforeAnythingPlayed) {
    const fs::path video = env.root() / "Видео" / "Экран.mp4";
    make_clip(video, 120, 2, "1280x720");
    guitest::place_screen_entry(video, 120);
    auto steps = run_probe({"Демо экрана", "seek"});
    ASSERT_EQ(steps["opened"]["status"], "ready") << steps["opened"];
    ASSERT_TRUE(steps["seek"].is_object()) << steps["seek"];
    EXPECT_EQ(steps["seek"]["paused"], true) << steps["seek"];
    EXPECT_TRUE(shows(steps["seek"]["pixel"], 0, 255, 0)) << steps["seek"];
    EXPECT_EQ(steps["seek"]["counter"], "1:00:00") << steps["seek"];
    // Its pictures at most a step of 120 pixels above the height shown.
    const int shown = steps["seek"].value("shown_height", 0);
    EXPECT_GT(shown, 0) << steps["seek"];
    EXPECT_GT(steps["seek"].value("picture_height", 0), 0) << steps["seek"];
    EXPECT_LE(steps["seek"].value("picture_height", 9999), std::min(720, (shown + 119) / 120 * 120)) << steps["seek"];
    std::printf("editor at rest: %s, History: %s\n", steps["rest"].dump().c_str(), steps["history"].dump().c_str());
    EXPECT_LE(steps["rest"].value("percent", 1e9), kRestPercent) << steps["rest"] << steps["history"];
}

// Real time: the first play and 300 presses on the timeline while it plays,
// quiet and beside eight busy processors, the sound server restarted after
// the hundredth and the two hundredth press; the sound is heard after them.
TEST_F(PreviewPlay, PlaysAtOnceAndThreeHundredSeeksWhilePlayingNeitherFreezeNorShowBlack) {
    place_interview(nlohmann::json::array());
    testsupport::SoundServer sound{env};
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "beside eight busy processors" : "quiet");
        std::optional<testsupport::CpuLoad> load;
        const unsigned busy = testsupport::CpuLoad::up_to(8);
        if (loaded) load.emplace(busy, busy);
        int restarts = 0;
        bool listening = false;
        auto steps = run_probe({"Интервью с гостем", "seeks"}, [&](const std::string& printed) {
            int hundreds = 0;
            for (auto at = printed.find("\"seeking\""); at != std::string::npos;
                 at = printed.find("\"seeking\"", at + 1))
                ++hundreds;
            for (; restarts < hundreds; ++restarts) sound.restart();
            if (!listening && printed.find("\"listen\"") != std::string::npos) {
                listening = true;
                sound.record();
            }
        });
        ASSERT_TRUE(listening);
        const auto heard = sound.stop_recording();
        ASSERT_EQ(steps["opened"]["status"], "ready") << steps["opened"];
        std::printf("%s: first play %s, seeks %s, heard peak %.3f for %.2f s\n", loaded ? "loaded" : "quiet",
                    steps["first"].dump().c_str(), steps["seeks"].dump().c_str(), heard.peak, heard.loud_sec);
        EXPECT_LE(steps["first"].value("ms", 1e9), 500) << steps["first"];
        EXPECT_EQ(steps["seeks"].value("done", 0), 300) << steps["seeks"];
        EXPECT_EQ(steps["seeks"].value("black", -1), 0) << steps["seeks"];
        EXPECT_EQ(restarts, 2);
        // The tone of the sound track, after both restarts, for most of the three seconds.
        EXPECT_GT(heard.peak, 0.1) << heard.loud_sec;
        EXPECT_GT(heard.loud_sec, 2.0) << heard.peak;
    }
}

// The roads that hear sound run on each sound server users have.
INSTANTIATE_TEST_SUITE_P(Servers, HeardPreviewPlay, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
