// Capture threads against a real private sound server, PulseAudio and
// PipeWire's pulse server each: tones played into
// the microphone, the output and single programs arrive at their frequency and
// level in 512-frame blocks, in step with the wall clock, across device changes.
#include "audio_in/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_in/heard.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/process.h"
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
    // The first 20 ms of the track at `hz` stand where the stream that
    // plays it came, seen from the capture's opening.
    static void expect_onset_when_it_came(Received& got, std::chrono::steady_clock::time_point opened,
                                          const SoundServer::Came& came, double hz) {
        const auto track = got.tail(got.size(), 1);
        const auto since_open = [&](auto at) { return std::chrono::duration<double>(at - opened).count(); };
        const double came_from = since_open(came.from), came_by = since_open(came.by);
        std::size_t onset = static_cast<std::size_t>(std::max(0.0, came_from - 0.5) * 16000);
        const std::size_t window = 320;
        while (onset + window < track.size() &&
               std::abs(frequency_of({track.begin() + onset, track.begin() + onset + window}, 16000) - hz) > 8.0)
            onset += window / 4;
        // The opening and the stream's coming are seen from the test's clock,
        // which a busy machine puts a tenth of a second or more off the track's;
        // a track missing its silence would be off by the seconds before the tone.
        constexpr double kSlack = 0.25;
        EXPECT_GE(static_cast<double>(onset) / 16000, came_from - kSlack);
        EXPECT_LE(static_cast<double>(onset) / 16000, came_by + kSlack);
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
    const auto looked = std::chrono::steady_clock::now();
    const auto second = server.wait_new_stream(server.playing_streams(), looked, 5s);
    std::this_thread::sleep_for(1000ms);
    const auto later = got.tail(4000, 1);
    ASSERT_TRUE(capture->stop().ok());
    EXPECT_NEAR(frequency_of(first, 16000), 440.0, 8.0);
    EXPECT_NEAR(frequency_of(later, 16000), 660.0, 8.0);
    // The new stream's sound stands where it was played, not behind silence.
    expect_onset_when_it_came(got, capture->opened_at(), second, 660.0);
}

// A program with no sound yet opens at once and is silence until it plays;
// one that never plays gives way, after the bound, to the whole computer's
// sound on the same track; one that has ended fails at once.
// Real time: the bound of 10 s is waited out once; both captures run meanwhile.
TEST_P(Capture, ProgramWithoutSoundIsSilenceUntilItPlaysElseTheWholeComputer) {
    server.play(server.tone(1000, 16, 0.4), SoundServer::kOutput, "other-app");
    const auto looked = std::chrono::steady_clock::now();
    const auto before = server.playing_streams();
    const auto late = server.run_shell(
            "sleep 2; $PLAYER --playback --latency-msec=100 --file-format=wav " + server.tone(440, 3, 0.4).string(),
            "late-app");
    const auto quiet = server.run_shell("sleep 30", "quiet-app");
    Received late_got, quiet_got;
    const auto opening = std::chrono::steady_clock::now();
    auto late_capture = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(late)},
                                                {16000, 1, false}, std::nullopt, late_got.sink());
    ASSERT_TRUE(late_capture) << late_capture.error();
    auto quiet_capture = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(quiet)},
                                                 {16000, 1, false}, std::nullopt, quiet_got.sink());
    ASSERT_TRUE(quiet_capture) << quiet_capture.error();
    EXPECT_LT(std::chrono::steady_clock::now() - opening, 2s);
    const auto came = server.wait_new_stream(before, looked, 5s);
    std::this_thread::sleep_for(1s);
    EXPECT_NEAR(frequency_of(late_got.tail(4000, 1), 16000), 440.0, 8.0);
    const auto bound_ends = quiet_capture->opened_at() + audio_in::kProgramSoundBound;
    std::this_thread::sleep_until(bound_ends - 500ms);
    EXPECT_EQ(peak_of(quiet_got.tail(quiet_got.size(), 1)), 0.0f);
    EXPECT_FALSE(quiet_capture->took_whole_computer());
    EXPECT_TRUE(wait_tone(quiet_got, 16000, 1, 1000.0, 3s));
    EXPECT_TRUE(quiet_capture->took_whole_computer());
    EXPECT_FALSE(late_capture->took_whole_computer());
    ASSERT_TRUE(late_capture->stop().ok());
    ASSERT_TRUE(quiet_capture->stop().ok());
    expect_onset_when_it_came(late_got, late_capture->opened_at(), came, 440.0);
    // The late program alone: never the other program's tone.
    const auto late_track = late_got.tail(late_got.size(), 1);
    for (std::size_t at = 0; at + 1600 <= late_track.size(); at += 1600) {
        const double hz = frequency_of({late_track.begin() + at, late_track.begin() + at + 1600}, 16000);
        EXPECT_GT(std::abs(hz - 1000.0), 8.0) << at / 16000.0 << " s";
    }
    // The quiet program's track kept the clock across the change.
    const double quiet_sec = static_cast<double>(quiet_got.size()) / 16000;
    EXPECT_GT(quiet_sec, audio_in::kProgramSoundBound.count() - 0.5);
    EXPECT_EQ(testsupport::log_entries_starting("WARN захват (программа): процесс " + std::to_string(quiet) +
                                                " не вывел звука за 10 с — пишу весь звук компьютера")
                      .size(),
              1u);

    const auto ended = server.run_shell("true", "gone-app");
    server.stop_program(ended);
    const auto started = std::chrono::steady_clock::now();
    auto gone = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(ended)}, {16000, 1, false},
                                        std::nullopt, Received{}.sink());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "звук процесса " + std::to_string(ended) + " не открылся: процесса нет");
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
        const std::string device = c.kind == SourceKind::Mic ? "second_mic" : "second_out";
        server.pactl({c.kind == SourceKind::Mic ? "set-default-source" : "set-default-sink", device});
        // The second is the program's, counted once the server says the new
        // default: beside a load PipeWire's session manager can take longer.
        (void)testsupport::FakeApp::wait_until([&] {
            return server.pactl({c.kind == SourceKind::Mic ? "get-default-source" : "get-default-sink"}) ==
                   device + "\n";
        });
        EXPECT_TRUE(wait_tone(got, 16000, 1, 880.0, 1500ms));
        ASSERT_TRUE(capture->stop().ok());
        EXPECT_EQ(testsupport::log_entries_starting(std::string("INFO захват (") + c.side +
                                                    "): устройство по умолчанию сменилось")
                          .size(),
                  1u);
        server.stop_program(player);
    }
}

// How often a capture told of its device's loss (and of the server's) and return.
struct TimesTold {
    std::atomic<int> lost = 0, server_lost = 0, back = 0;
    audio_in::DeviceWatch watch() {
        return {[this](bool server) {
                    ++lost;
                    if (server) ++server_lost;
                },
                [this] { ++back; }};
    }
};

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
        TimesTold told;
        auto capture = audio_in::start_capture({SourceKind::Mic}, c.format,
                                               c.named ? std::optional<std::string>(only) : std::nullopt, got.sink(),
                                               told.watch());
        ASSERT_TRUE(capture) << capture.error();
        const auto started = capture->opened_at();
        ASSERT_TRUE(wait_tone(got, rate, 1, 440.0));
        server.pactl({"unload-module", module});
        std::this_thread::sleep_for(2500ms);
        const auto without = got.tail(rate, 1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_NEAR(static_cast<double>(got.size()) / rate, seconds, 0.4);
        EXPECT_EQ(peak_of(without), 0.0f);
        EXPECT_EQ(told.lost.load(), 1);
        EXPECT_EQ(told.server_lost.load(), 0);
        EXPECT_EQ(told.back.load(), 0);
        // A microphone that comes is taken up, and told of.
        const auto next_module = server.add_mic(next);
        server.play(server.tone(660, 30, 0.5), next + "_in", "tone-player");
        EXPECT_TRUE(wait_tone(got, rate, 1, 660.0));
        EXPECT_TRUE(capture->stop().ok());
        EXPECT_EQ(told.lost.load(), 1);
        EXPECT_EQ(told.back.load(), 1);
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
    TimesTold told;
    auto capture =
            audio_in::start_capture({SourceKind::Mic}, {16000, 1, false}, std::nullopt, got.sink(), told.watch());
    ASSERT_TRUE(capture) << capture.error();
    const auto started = capture->opened_at();
    ASSERT_TRUE(wait_tone(got, 16000, 1, 440.0));
    // Away until the capture has told the loss: back sooner than a busy
    // capture's first look again, the server would be a loss that was
    // stood in for at once, which is not told.
    server.restart(0ms, [&] { return told.lost.load() > 0; });
    const auto back = got.size();
    server.play(server.tone(660, 30, 0.5), SoundServer::kMicFeed, "tone-player");
    EXPECT_TRUE(wait_tone(got, 16000, 1, 660.0, 8s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(capture->stop().ok());
    EXPECT_NEAR(static_cast<double>(got.size()) / 16000, seconds, 0.4);
    EXPECT_GT(got.size(), back);
    // Told once that the server went, once that the microphone is back.
    EXPECT_EQ(told.lost.load(), 1);
    EXPECT_EQ(told.server_lost.load(), 1);
    EXPECT_EQ(told.back.load(), 1);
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

// Where each click of a track begins, in seconds from the track's start:
// the first loud sample after a tenth of a second of quiet.
std::vector<double> click_onsets(const std::vector<float>& track, std::uint32_t rate) {
    std::vector<double> onsets;
    std::size_t quiet = rate;
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (std::fabs(track[i]) > 0.1f) {
            if (quiet >= rate / 10) onsets.push_back(static_cast<double>(i) / rate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// A window recording's track of the program's own sound stands on the
// clock where the whole computer's sound would: both date a click alike.
TEST_P(Capture, AProgramsSoundIsPlacedWhereTheWholeComputersSoundPutsIt) {
    const auto clicks = env.root() / "clicks.wav";
    const auto made =
            testsupport::run_process({"/usr/bin/sox",  "-D",     "-n",   "-r",   "48000", "-c",  "1",   "-b",  "16",
                                      clicks.string(), "synth",  "0.05", "sine", "1000",  "vol", "0.5", "pad", "0",
                                      "0.45",          "repeat", "15"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto player = server.play(clicks, SoundServer::kOutput, "clicking-app");
    Received whole, program;
    const audio_in::CaptureFormat track{48000, 1, true, true};
    auto whole_capture = audio_in::start_capture({SourceKind::System}, track, std::nullopt, whole.sink());
    ASSERT_TRUE(whole_capture) << whole_capture.error();
    auto program_capture = audio_in::start_capture({SourceKind::Program, static_cast<std::uint32_t>(player)}, track,
                                                   std::nullopt, program.sink());
    ASSERT_TRUE(program_capture) << program_capture.error();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(whole_capture->stop().ok());
    ASSERT_TRUE(program_capture->stop().ok());
    const auto since = [](auto a, auto b) { return std::chrono::duration<double>(a - b).count(); };
    const double program_from = since(program_capture->opened_at(), whole_capture->opened_at());
    const auto whole_onsets = click_onsets(whole.tail(whole.size(), 1), 48000);
    const auto program_onsets = click_onsets(program.tail(program.size(), 1), 48000);
    std::vector<double> apart;
    for (const double p : program_onsets)
        for (const double w : whole_onsets)
            if (std::abs(p + program_from - w) < 0.25) apart.push_back((p + program_from - w) * 1000);
    ASSERT_GE(apart.size(), 4u) << whole_onsets.size() << " clicks in the whole computer's sound, "
                                << program_onsets.size() << " in the program's";
    std::ranges::sort(apart);
    // PipeWire dates each stream to its graph's quantum (256 frames here):
    // a few milliseconds apart, far less than a video frame.
    EXPECT_NEAR(apart[apart.size() / 2], 0.0, 12.0) << "ms";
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
