// Capture threads against a real private sound server, PulseAudio and
// PipeWire's pulse server each: tones played into
// the microphone, the output and single programs arrive at their frequency and
// level in 512-frame blocks, in step with the wall clock, across device changes.
#include "audio_in/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "audio_in/heard.h"
#include "support/log_lines.h"
#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using audio_in::Source;
using audio_in::SourceKind;
using audio_in_test::frequency_of;
using audio_in_test::peak_of;
using audio_in_test::Received;
using testsupport::SoundServer;

class CaptureOnAServer : public testsupport::TempEnvTest {
protected:
    SoundServer server{env};

    // Waits until the last quarter second of the sink's first channel is a
    // tone of `hz`; false after `limit`.
    static bool wait_tone(Received& got, std::uint32_t rate, std::uint16_t channels, double hz,
                          std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::abs(frequency_of(got.tail(rate / 4, channels), rate) - hz) > 8.0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Waits until the sink holds `frames` frames; false after `limit`.
    static bool wait_frames(Received& got, std::size_t samples, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < samples) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

using Capture = testsupport::OnBothSoundServers<CaptureOnAServer>;

TEST_P(Capture, ToneArrivesAtItsFrequencyAndLevelInBlocks) {
    const struct {
        SourceKind kind;
        std::uint32_t rate;
        std::uint16_t channels;
        bool realtime;
    } cases[] = {{SourceKind::Mic, 16000, 1, false},
                 {SourceKind::Mic, 48000, 2, true},
                 {SourceKind::System, 16000, 1, false},
                 {SourceKind::System, 48000, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.rate << "/" << c.channels);
        const auto sink = c.kind == SourceKind::Mic ? SoundServer::kMicFeed : SoundServer::kOutput;
        const auto player = server.play(server.tone(440, 3, 0.5), sink, "tone-player");
        Received got;
        auto capture = audio_in::start_capture({c.kind}, {c.rate, c.channels, c.realtime}, std::nullopt, got.sink());
        ASSERT_TRUE(capture) << capture.error();
        ASSERT_TRUE(wait_frames(got, c.rate * c.channels));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(capture->stop().ok());
        const auto tail = got.tail(c.rate / 2, c.channels);
        EXPECT_NEAR(frequency_of(tail, c.rate), 440.0, 5.0);
        EXPECT_NEAR(peak_of(tail), 0.5, 0.05);
        for (const auto size : got.block_sizes) ASSERT_EQ(size, 512u * c.channels);
        server.stop_program(player);
    }
}

TEST_P(Capture, SilentOutputIsPacedToTheWallClock) {
    Received got;
    auto capture = audio_in::start_capture({SourceKind::System}, {16000, 1, false}, std::nullopt, got.sink());
    ASSERT_TRUE(capture) << capture.error();
    const auto started = capture->opened_at();
    std::this_thread::sleep_for(1500ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(capture->stop().ok());
    EXPECT_NEAR(static_cast<double>(got.size()) / 16000.0, seconds, 0.12);
    EXPECT_EQ(peak_of(got.tail(16000, 1)), 0.0f);
}

TEST_P(Capture, OneProgramIsHeardAloneWithItsChildrenAndLaterStreams) {
    server.play(server.tone(1000, 6, 0.4), SoundServer::kOutput, "other-call");
    // The shell plays nothing itself: first one child, then another that
    // appears while the capture runs.
    const auto shell = server.run_shell(
            "$PLAYER --playback --latency-msec=100 --file-format=wav " + server.tone(440, 1.5, 0.4).string() +
                    "; $PLAYER --playback --latency-msec=100 --file-format=wav " + server.tone(660, 3, 0.4).string(),
            "call-app");
    Received got;
    std::this_thread::sleep_for(400ms);
    auto capture = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(shell)}, {16000, 1, false},
                                           std::nullopt, got.sink());
    ASSERT_TRUE(capture) << capture.error();
    std::this_thread::sleep_for(600ms);
    const auto first = got.tail(4000, 1);
    // When the second child's stream comes: a stream the server did not
    // have a moment ago. Asking the server takes a while on a busy machine,
    // so the stream came between the start of the last look that missed it
    // and the end of the look that saw it.
    const auto before = server.playing_streams();
    const auto end = std::chrono::steady_clock::now() + 5s;
    const auto is_new = [&](std::uint32_t stream) { return std::ranges::find(before, stream) == before.end(); };
    auto missed_at = std::chrono::steady_clock::now();
    for (auto look = missed_at; std::ranges::none_of(server.playing_streams(), is_new);
         look = std::chrono::steady_clock::now()) {
        missed_at = look;
        ASSERT_LT(missed_at, end);
        std::this_thread::sleep_for(5ms);
    }
    const auto second_came = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1000ms);
    const auto later = got.tail(4000, 1);
    ASSERT_TRUE(capture->stop().ok());
    EXPECT_NEAR(frequency_of(first, 16000), 440.0, 8.0);
    EXPECT_NEAR(frequency_of(later, 16000), 660.0, 8.0);
    // The new stream's sound stands where it was played, not behind
    // silence: the first 20 ms of the track at its pitch.
    const auto track = got.tail(got.size(), 1);
    const auto since_open = [&](auto at) { return std::chrono::duration<double>(at - capture->opened_at()).count(); };
    const double came_from = since_open(missed_at), came_at = since_open(second_came);
    std::size_t onset = static_cast<std::size_t>(std::max(0.0, came_from - 0.5) * 16000);
    const std::size_t window = 320;
    while (onset + window < track.size() &&
           std::abs(frequency_of({track.begin() + onset, track.begin() + onset + window}, 16000) - 660.0) > 8.0)
        onset += window / 4;
    EXPECT_GE(static_cast<double>(onset) / 16000, came_from - 0.1);
    EXPECT_LE(static_cast<double>(onset) / 16000, came_at + 0.1);
}

TEST_P(Capture, ProgramWithoutSoundFailsAtOnce) {
    const auto quiet = server.run_shell("sleep 30", "quiet-app");
    const auto started = std::chrono::steady_clock::now();
    auto capture = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(quiet)}, {16000, 1, false},
                                           std::nullopt, Received{}.sink());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "звук процесса " + std::to_string(quiet) + " не открылся: процесс не выводит звук");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_P(Capture, NoSoundServerFailsWithinTheOpeningLimit) {
    env.set_env("PULSE_SERVER", "unix:" + (env.root() / "no-server").string());
    auto capture = audio_in::start_capture({SourceKind::Mic}, {16000, 1, false}, std::nullopt, Received{}.sink());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().rfind("звуковой сервер недоступен", 0), 0u) << capture.error();
}

// The default microphone, or the default output, changed while nothing was
// named: the capture moves to the new one within about a second.
TEST_P(Capture, FollowsTheDefaultDevice) {
    const struct {
        SourceKind kind;
        const char* side;
    } cases[] = {{SourceKind::Mic, "микрофон"}, {SourceKind::System, "система"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        std::string feed;
        if (c.kind == SourceKind::Mic) {
            server.add_mic("second_mic");
            feed = "second_mic_in";
        } else {
            server.add_output("second_out", 1);
            feed = "second_out";
        }
        const auto player = server.play(server.tone(880, 6, 0.5), feed, "tone-player");
        Received got;
        auto capture = audio_in::start_capture({c.kind}, {16000, 1, false}, std::nullopt, got.sink());
        ASSERT_TRUE(capture) << capture.error();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(peak_of(got.tail(4000, 1)), 0.0f);
        server.pactl({c.kind == SourceKind::Mic ? "set-default-source" : "set-default-sink",
                      c.kind == SourceKind::Mic ? "second_mic" : "second_out"});
        EXPECT_TRUE(wait_tone(got, 16000, 1, 880.0, 1500ms));
        ASSERT_TRUE(capture->stop().ok());
        EXPECT_EQ(testsupport::log_entries_starting(std::string("INFO захват (") + c.side +
                                                    "): устройство по умолчанию сменилось")
                          .size(),
                  1u);
        server.stop_program(player);
    }
}

TEST_P(Capture, VanishedMicrophoneKeepsTheCaptureAliveAndInStep) {
    // Every output's monitor carries sound, so whichever the server makes its
    // default source once no microphone is left, recording it would be heard.
    server.remove_mic();
    server.play(server.tone(1000, 30, 0.5), SoundServer::kOutput, "call-app");
    server.play(server.tone(1000, 30, 0.5), SoundServer::kMicFeed, "call-app");
    const struct {
        bool named;
        audio_in::CaptureFormat format;
    } cases[] = {{true, {16000, 1, false, true}}, {false, {48000, 1, true, true}}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "named " << c.named << ", " << c.format.rate);
        const std::string only = "only_mic_" + std::to_string(round), next = "next_mic_" + std::to_string(round);
        ++round;
        const auto module = server.add_mic(only);
        server.pactl({"set-default-source", only});
        server.play(server.tone(440, 30, 0.5), only + "_in", "tone-player");
        const auto rate = c.format.rate;
        Received got;
        std::atomic<int> lost = 0;
        auto capture = audio_in::start_capture({SourceKind::Mic}, c.format,
                                               c.named ? std::optional<std::string>(only) : std::nullopt, got.sink(),
                                               [&lost] { ++lost; });
        ASSERT_TRUE(capture) << capture.error();
        const auto started = capture->opened_at();
        ASSERT_TRUE(wait_tone(got, rate, 1, 440.0));
        server.pactl({"unload-module", module});
        std::this_thread::sleep_for(2500ms);
        const auto without = got.tail(rate, 1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_NEAR(static_cast<double>(got.size()) / rate, seconds, 0.4);
        EXPECT_EQ(peak_of(without), 0.0f);
        EXPECT_EQ(lost.load(), 1);
        // A microphone that comes is taken up.
        const auto next_module = server.add_mic(next);
        server.play(server.tone(660, 30, 0.5), next + "_in", "tone-player");
        EXPECT_TRUE(wait_tone(got, rate, 1, 660.0));
        EXPECT_TRUE(capture->stop().ok());
        EXPECT_EQ(lost.load(), 1);
        server.pactl({"unload-module", next_module});
    }
    EXPECT_EQ(testsupport::log_entries_starting("WARN захват (микрофон): поток оборвался").size(), 2u);
    // The retries while no microphone is there pass over the lost one silently.
    EXPECT_EQ(testsupport::log_entries_starting("WARN захват (микрофон): устройство звонилки не открылось").size(), 1u);
}

// The server ends mid-capture and starts again: the capture stays in step
// with silence meanwhile, and hears the microphone once it is back.
TEST_P(Capture, ServerThatLeavesAndComesBackIsSilenceThenSoundAgain) {
    server.play(server.tone(440, 30, 0.5), SoundServer::kMicFeed, "tone-player");
    Received got;
    auto capture = audio_in::start_capture({SourceKind::Mic}, {16000, 1, false}, std::nullopt, got.sink());
    ASSERT_TRUE(capture) << capture.error();
    const auto started = capture->opened_at();
    ASSERT_TRUE(wait_tone(got, 16000, 1, 440.0));
    server.restart();
    const auto back = got.size();
    server.play(server.tone(660, 30, 0.5), SoundServer::kMicFeed, "tone-player");
    EXPECT_TRUE(wait_tone(got, 16000, 1, 660.0, 8s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(capture->stop().ok());
    EXPECT_NEAR(static_cast<double>(got.size()) / 16000, seconds, 0.4);
    EXPECT_GT(got.size(), back);
    EXPECT_EQ(testsupport::log_entries_starting("WARN захват (микрофон): поток оборвался").size(), 1u);
    EXPECT_FALSE(testsupport::log_entries_starting("INFO захват (микрофон): устройство снова открыто").empty());
}

TEST_P(Capture, MicrophoneNeverOpensAnOutputsMonitor) {
    server.remove_mic();
    server.play(server.tone(1000, 10, 0.5), SoundServer::kOutput, "call-app");
    const std::optional<std::string> devices[] = {std::nullopt, std::string(SoundServer::kOutput) + ".monitor"};
    for (const auto& device : devices) {
        SCOPED_TRACE(device.value_or("default"));
        auto capture = audio_in::start_capture({SourceKind::Mic}, {16000, 1, false}, device, Received{}.sink());
        ASSERT_FALSE(capture);
        EXPECT_NE(capture.error().find("звук выхода, а не микрофон"), std::string::npos) << capture.error();
    }
}

TEST_P(Capture, StopReturnsOnceTheThreadEndedAndReleasedItsSink) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    struct Marker {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Marker() {
            if (flag) flag->store(true);
        }
    };
    auto marker = std::make_shared<Marker>();
    marker->flag = released;
    auto capture = audio_in::start_capture({SourceKind::System}, {16000, 1, false}, std::nullopt,
                                           [marker](std::span<const float>) {});
    ASSERT_TRUE(capture) << capture.error();
    marker.reset();
    EXPECT_FALSE(released->load());
    EXPECT_TRUE(capture->stop().ok());
    EXPECT_TRUE(released->load());
}

INSTANTIATE_TEST_SUITE_P(Servers, Capture, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
