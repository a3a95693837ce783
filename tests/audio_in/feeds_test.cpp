// What the capture sinks make of blocks: level peaks and their events, the
// dictation channel, the silent microphone, the 48 kHz track with its
// listener, and recording warnings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "audio_in/capture.h"
#include "audio_in/dictation_feed.h"
#include "audio_in/levels.h"
#include "audio_in/track_capture.h"
#include "calls/warning.h"
#include "support/event_recorder.h"
#include "support/log_lines.h"
#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using audio_in::SourceKind;

// An empty block and one holding nothing but not-a-number both give 0. A not-a-number beside real
// samples must not hide them, whether it comes first or last: the third case still finds 0.2.
TEST(ChunkPeak, IsTheLargestMagnitudeSkippingNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> samples;
        float peak;
    } cases[] = {
            {{}, 0.0f}, {{0.1f, -0.7f, 0.3f}, 0.7f}, {{nan, 0.2f, nan}, 0.2f}, {{nan}, 0.0f}, {{1.0f, -1.0f}, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(levels::chunk_peak(c.samples), c.peak);
}

TEST(MicLevel, EmitsTheHighestPeakOncePer100ms) {
    testsupport::EventRecorder events;
    levels::MicLevelState state;
    // Starting the window at the present moment puts the first two blocks inside it, so they are
    // only remembered and no event goes out yet.
    state.last_emission = std::chrono::steady_clock::now();
    levels::mic_level_sink(state, std::vector<float>{0.9f});
    levels::mic_level_sink(state, std::vector<float>{0.1f});
    EXPECT_TRUE(events.payloads("mic:level").empty());
    std::this_thread::sleep_for(110ms);
    // This block is the first after the 100 ms have passed, so it triggers the event. What is sent
    // is 0.9, held since the first block, not this block's own 0.2. The 0.3 that follows falls
    // into a new window and stays unsent, which keeps the count at one.
    levels::mic_level_sink(state, std::vector<float>{0.2f});
    levels::mic_level_sink(state, std::vector<float>{0.3f});
    const auto sent = events.payloads("mic:level");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(sent[0]["level"].get<float>(), 0.9f);
}

TEST(SysLevel, CellKeepsTheMaximum) {
    // The cell holds the bit pattern of a float, so zero bits stand for a level of 0.0. The peaks
    // rise and then fall, 0.3, 0.8, 0.5: a cell that kept the latest value would end at 0.5.
    std::atomic<std::uint32_t> cell{0};
    for (const float peak : {0.3f, 0.8f, 0.5f}) levels::sys_level_sink(cell, std::vector<float>{peak});
    EXPECT_FLOAT_EQ(std::bit_cast<float>(cell.load()), 0.8f);
}

TEST(DictationFeed, SendsCopiesInOrderAndClosesWhenReleased) {
    auto channel = std::make_shared<audio_in::DictationChannel>();
    {
        // The inner scope matters: the feed is destroyed at its closing brace, and that release is
        // what closes the channel for the last recv below.
        auto feed = audio_in::dictation_feed(channel);
        std::vector<float> block(512, 0.25f);
        feed(block);
        // The same vector is overwritten after it was fed. The first recv can still see 0.25 only
        // if the feed took a copy of the samples.
        block.assign(512, -0.5f);
        feed(block);
    }
    EXPECT_EQ(channel->recv(), std::vector<float>(512, 0.25f));
    EXPECT_EQ(channel->recv(), std::vector<float>(512, -0.5f));
    // Closing does not discard what is queued: both blocks come out first, and only then does recv
    // return empty.
    EXPECT_FALSE(channel->recv());
}

TEST(SilentMic, KeepsTheMicrophoneTrackInStepAndEndsWithTheChannel) {
    auto channel = std::make_shared<audio_in::ChunkChannel>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    // The loop runs until it is told to stop, so it needs a thread of its own. Channel and flag
    // are shared with it.
    std::thread feeder([&] { audio_in::silent_mic_loop(channel, started, stop); });
    std::this_thread::sleep_for(1000ms);
    const auto stopped = std::chrono::steady_clock::now();
    stop->store(true);
    feeder.join();
    // The channel is closed only after the join, so that the stop flag and not the closing ends
    // the feeder. Closing is still needed: it lets the recv loop below finish once the queue is
    // drained.
    channel->close();
    // Turns a moment into the number of blocks owed by then. A block of 512 samples at 16 kHz
    // lasts 32 ms, so one second after the start 31.25 blocks are due.
    const auto due = [&](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration<double>(at - started).count() * 16000 / 512;
    };
    std::size_t chunks = 0;
    // If no chunk arrives, this stays at the clock's epoch, which lies before the start, and the
    // checks below fail.
    std::chrono::steady_clock::time_point last{};
    while (auto chunk = channel->recv()) {
        EXPECT_EQ(chunk->samples, std::vector<float>(512, 0.0f));
        EXPECT_EQ(chunk->track, 1);
        last = chunk->at;
        ++chunks;
    }
    // In step with the clock when it last woke, which a busy machine may
    // have delayed: everything due by then and nothing more.
    EXPECT_LE(static_cast<double>(chunks), due(last));
    EXPECT_GE(static_cast<double>(chunks), due(last) - 2);
    // Sixteen blocks are 512 ms, so the last chunk must be stamped within about half a second of
    // the stop.
    EXPECT_GT(due(last), due(stopped) - 16) << "it kept going until the stop";

    // A closed channel ends the feeder by itself.
    auto closed = std::make_shared<audio_in::ChunkChannel>();
    closed->close();
    // Called on the test's own thread with a flag that nobody sets: the closed channel is the only
    // thing that can make it return.
    audio_in::silent_mic_loop(closed, started, std::make_shared<std::atomic<bool>>(false));
}

// The slot keeps just the latest warning, so the second replaces the first. A null slot is allowed
// and only skips the keeping: the third warning is still broadcast, which makes three events.
TEST(RecordingWarning, KeepsTheNoteAndBroadcasts) {
    testsupport::EventRecorder events;
    calls::NoteSlot slot;
    calls::emit_warning(&slot, "video_failed", "Видео не записывается. Звук и текст пишутся.");
    calls::emit_warning(&slot, "audio_fallback", "Звук программы не взялся — пишется весь звук компьютера.");
    calls::emit_warning(nullptr, "far_silent", "Собеседника не слышно.");
    ASSERT_TRUE(slot.value);
    EXPECT_EQ(slot.value->kind, "audio_fallback");
    const auto sent = events.payloads("call:warning");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], (nlohmann::json{{"kind", "audio_fallback"},
                                       {"text", "Звук программы не взялся — пишется весь звук компьютера."}}));
}

class TrackCapture : public testsupport::TempEnvTest {
protected:
    // Built from the env of the base class, which is constructed before this member.
    testsupport::SoundServer server{env};
};

// Run on PulseAudio and on PipeWire's pulse server alike.
using TrackCaptureOnServers = testsupport::OnBothSoundServers<TrackCapture>;

TEST_P(TrackCaptureOnServers, StereoTrackIsWrittenAndTheListenerHearsEveryThirdBlock) {
    server.play(server.tone(440, 3, 0.5), testsupport::SoundServer::kOutput, "tone-player");
    audio_in::TrackCaptureContext context{std::make_shared<audio_in::PauseList>(),
                                          std::make_shared<audio_in::BlockListener>(), std::nullopt, std::nullopt};
    std::mutex heard_lock;
    std::vector<std::vector<float>> heard;
    // Set before the capture starts. The lock guards the list, since blocks may arrive on another
    // thread while the test sleeps.
    context.listener->on_block = [&](std::vector<float> block) {
        std::lock_guard lock(heard_lock);
        heard.push_back(std::move(block));
    };
    const auto path = env.root() / "rec.sys48.pcm";
    auto capture = audio_in::spawn_capture_48k(context, {SourceKind::System}, 2, path, "звука компьютера", true);
    ASSERT_TRUE(capture);
    const auto started = capture.opened_at();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(capture.stop().ok());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A stereo frame of 16-bit samples takes 4 bytes. The track is made of whole blocks of 512
    // frames, so the remainder checked next is zero.
    const auto frames = std::filesystem::file_size(path) / 4;
    EXPECT_EQ(frames % 512, 0u);
    EXPECT_NEAR(static_cast<double>(frames) / 48000.0, seconds, 0.15);
    std::lock_guard lock(heard_lock);
    // Going from 48 to 16 kHz, three track blocks make one block of 512 for the listener, and an
    // unfinished group is not delivered. A track of 140 blocks, about 1.5 s, gives 46.
    EXPECT_EQ(heard.size(), frames / 512 / 3);
    float loudest = 0;
    for (const auto& b : heard) loudest = std::max(loudest, levels::chunk_peak(b));
    EXPECT_GT(loudest, 0.4f);
}

TEST_P(TrackCaptureOnServers, FailuresAreLoggedAndLeaveNoTrack) {
    audio_in::TrackCaptureContext context{std::make_shared<audio_in::PauseList>(), nullptr, std::nullopt, std::nullopt};
    // The directory "no" does not exist, so the track file cannot be created and the capture comes
    // back empty with one log line.
    auto unwritable = audio_in::spawn_capture_48k(context, {SourceKind::Mic}, 1, env.root() / "no" / "rec.mic48.pcm",
                                                  "микрофона", false);
    EXPECT_FALSE(unwritable);
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: не создать дорожку видео: ").size(), 1u);

    // A program that has ended will never play: its capture fails at once.
    const auto ended = server.run_shell("true", "gone-app");
    server.stop_program(ended);
    const auto path = env.root() / "rec.sys48.pcm";
    auto gone = audio_in::spawn_capture_48k(context, {SourceKind::Program, static_cast<std::uint32_t>(ended)}, 2, path,
                                            "звука компьютера", false);
    EXPECT_FALSE(gone);
    // Here the path itself is writable, so a failed opening of the sound must not leave a file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN запись экрана: звука компьютера 48 кГц не открылся: звук процесса " +
                      std::to_string(ended) + " не открылся: процесса нет")
                      .size(),
              1u);
}

TEST_P(TrackCaptureOnServers, MetersShowTheLevelOfWhatTheyHearAndStopQuietly) {
    using testsupport::SoundServer;
    // The last case plays the tone to the output while the microphone meter listens: it must stay
    // at zero, not pick up the computer's own sound.
    const struct {
        bool mic;
        const char* played_to;
        double level;
    } cases[] = {
            {false, SoundServer::kOutput, 0.5}, {true, SoundServer::kMicFeed, 0.5}, {true, SoundServer::kOutput, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mic ? "mic" : "sys") << " hearing " << c.played_to);
        const char* event = c.mic ? "mic:level" : "sys:level";
        const auto player = server.play(server.tone(440, 3, 0.5), c.played_to, "tone-player");
        // A new recorder for each case, so that levels from the previous one do not count.
        testsupport::EventRecorder events;
        const auto loudest = [&] {
            double most = 0.0;
            for (const auto& p : events.payloads(event)) most = std::max(most, p["level"].get<double>());
            return most;
        };
        ASSERT_TRUE((c.mic ? levels::start_mic_monitor() : levels::start_sys_monitor()).ok());
        // A loud level, once the played sound reaches the server's output;
        // silence all along, over a run of levels (a busy machine opens the
        // monitor late).
        const auto heard = [&] {
            return c.level > 0 ? loudest() >= c.level - 0.05 : events.payloads(event).size() >= 10;
        };
        // Running out of time is not a failure by itself; the checks after the stop decide.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && !heard()) std::this_thread::sleep_for(50ms);
        c.mic ? levels::stop_mic_monitor() : levels::stop_sys_monitor();
        const auto sent = events.payloads(event);
        ASSERT_FALSE(sent.empty());
        EXPECT_NEAR(loudest(), c.level, 0.05);
        std::this_thread::sleep_for(250ms);
        // One event already under way at the stop is tolerated. The pause gives a meter that kept
        // running time to send more.
        EXPECT_LE(events.payloads(event).size(), sent.size() + 1);
        server.stop_program(player);
    }
}

// Runs the TEST_P bodies above once for each server; without it they would not run.
INSTANTIATE_TEST_SUITE_P(Servers, TrackCaptureOnServers, testsupport::kBothSoundServers,
                         testsupport::sound_server_name);

}  // namespace
