// A recording killed with SIGKILL at a random point (while it captures, or
// after its stop: cleaning the microphone, mixing, saving, joining the
// video), and the next start's recovery: the call keeps every sample its
// work tracks hold on disk, checkpointed or not, the entry
// is settled by that one start (neither in progress nor waiting for its
// video) and names existing files only, no video work file goes unless the
// finished video holds it, and a long enough call is remembered and queued.
// Loops VELMORA_CRASH_LOOPS times (4 by default).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "app/setup.h"
#include "calls/recent_recordings.h"
#include "calls/child_recording.h"
#include "calls/recording_fixture.h"
#include "calls/recording_control.h"
#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "app/call_recovery.h"
#include "calls/work_wav.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "logs/log.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "ffmpeg/probe.h"
#include "screenrec/wav_mix.h"
#include "screenrec/wav_reader.h"
#include "screenrec/work_files.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

// "call", or "screen" for a recording of the screen with its sound.
constexpr const char* kChildVariable = "VELMORA_CRASH_CHILD";
// Milliseconds after which the child stops its recording; 0: never.
constexpr const char* kStopVariable = "VELMORA_CRASH_STOP_MS";
// The folder of the screen recording's video.
constexpr const char* kVideosVariable = "VELMORA_CRASH_VIDEOS";

// The child: records, stops when told to, and waits to be killed.
TEST(CallCrashChild, RecordsUntilKilled) {
    const char* kind = std::getenv(kChildVariable);
    if (!kind) GTEST_SKIP() << "runs only as the crash test's child";
    calltest::reset_child_states();
    testsupport::FakeApp app;
    calls::Calls calls;
    ASSERT_TRUE(calltest::start_child_recording(calls, app, kind, std::getenv(kVideosVariable)));
    const char* stop_ms = std::getenv(kStopVariable);
    if (stop_ms && std::atoi(stop_ms) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(stop_ms)));
        calls::stop_call_recording(calls, app);
    }
    std::this_thread::sleep_for(120s);
}

std::optional<nlohmann::json> entry_of(const fs::path& file) {
    for (const auto& e : history::list_entries())
        if (e["key"] == file.string()) return e;
    return std::nullopt;
}

int loops() {
    const char* text = std::getenv("VELMORA_CRASH_LOOPS");
    return text ? std::max(1, std::atoi(text)) : 4;
}

// Where a stopped recording is killed: as soon as one of its finishing files
// shows, or at a random instant of the finish. A call is cleaned then mixed;
// a screen recording's video is mixed, then moved to its name and finished
// while its work files are still there.
enum class KillAt { Cleaning, Mixing, Anywhere, VideoMixing, VideoMoved };

bool video_moved(const fs::path& video, const fs::path& file) {
    return fs::exists(video) && fs::exists(screenrec::video_segment_path(file, 1));
}

// Waits (at most `limit`) until the finish reaches `at`; true when it did.
bool reached(KillAt at, const fs::path& file, const fs::path& video, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const fs::path video_part = video.parent_path() / ("." + video.filename().string() + ".part");
    while (std::chrono::steady_clock::now() < until) {
        if (at == KillAt::Cleaning && fs::exists(calls::track_wav_path(file, "mic.clean"))) return true;
        if (at == KillAt::Mixing && fs::exists(screenrec::mix_part_path(file))) return true;
        if (at == KillAt::VideoMixing && fs::exists(video_part)) return true;
        if (at == KillAt::VideoMoved && video_moved(video, file)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The seconds of sound the work tracks of `file` hold on disk, header or not;
// none when neither is there.
std::optional<double> seconds_on_disk(const fs::path& file) {
    std::optional<std::uint64_t> samples;
    for (const char* side : {"mic", "sys"})
        if (const auto n = screenrec::wav_sample_count(calls::track_wav_path(file, side), screenrec::WavLength::OnDisk))
            samples = std::max(samples.value_or(0), *n);
    if (!samples) return std::nullopt;
    return static_cast<double>(*samples) / calls::kWorkRate;
}

// A helper the killed program was starting, caught between its start and
// its program, holds the recording's lock until it too is killed, a moment
// later on a busy machine. A user's next start comes after that.
void wait_until_let_go(const fs::path& file) {
    const auto lock = calls::recording_lock_path(file);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        const auto held = platform::lock_file_held(lock);
        if (!held || !*held) return;
        std::this_thread::sleep_for(10ms);
    }
}

// What a crashed recording must hold once the next start has recovered it.
void expect_settled_video(const nlohmann::json& entry, const fs::path& file) {
    const auto segments = screenrec::video_segment_files(file);
    if (entry.contains("video")) {
        ASSERT_TRUE(entry["video"].is_string()) << entry.dump();
        const fs::path video = entry["video"].get<std::string>();
        const auto probed = ffmpeg::probe_streams(video);
        ASSERT_TRUE(probed) << probed.error();
        EXPECT_GT(probed->duration_ms, 0u);
        EXPECT_TRUE(segments.empty()) << segments.front();
    } else if (entry.contains("video_error")) {
        // A clip that could not be made keeps what it would be made of.
        EXPECT_FALSE(segments.empty()) << entry.dump();
    }
}

class CallCrash : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        calltest::without_live_engine();
    }

    // Kills the child `kind` recordings at random points and recovers each as
    // the next start would.
    void crash_and_recover(const std::string& kind, const std::vector<KillAt>& finish_points) {
        SoundServer server{env};
        calltest::set_up_child(env, server, kChildVariable, kind, kVideosVariable);
        std::mt19937 random(std::random_device{}());
        testsupport::FakeApp app;

        for (int run = 0; run < loops(); ++run) {
            const auto kill_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 12000)(random));
            // Every other run is stopped at `kill_after` and killed while it finishes.
            const bool finishing = run % 2 == 1;
            const auto at =
                    finish_points[std::uniform_int_distribution<std::size_t>(0, finish_points.size() - 1)(random)];
            SCOPED_TRACE(testing::Message() << kind << " run " << run << ", kill after " << kill_after.count() << " ms"
                                            << (finishing ? ", finishing, kill point " : "") << static_cast<int>(at));
            env.set_env(kStopVariable, std::to_string(finishing ? kill_after.count() : 0));
            auto child = calltest::spawn_child_test("CallCrashChild.RecordsUntilKilled");
            ASSERT_TRUE(child) << child.error();

            const auto entry = calltest::wait_child_recording();
            ASSERT_TRUE(entry) << "the child never started recording";
            const auto recording_from = std::chrono::steady_clock::now();
            const fs::path file = (*entry)["file"].get<std::string>();
            const fs::path video = entry->value("video", std::string());
            std::this_thread::sleep_for(kill_after);
            const double recorded =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_from).count();
            // Killed where the finish had written its tracks whole.
            bool tracks_whole = false;
            if (finishing && at != KillAt::Anywhere)
                tracks_whole = reached(at, file, video, 10s);
            else if (finishing)
                std::this_thread::sleep_for(
                        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
            platform::kill_child(child->pid);
            (void)platform::wait_child(child->pid);
            wait_until_let_go(file);
            const auto on_disk = seconds_on_disk(file);

            // The next start: whatever it takes, it settles at once.
            auto found = app::interrupted_entries(history::list_entries());
            app::recover_unfinished_recordings(app, std::move(found.in_progress), std::move(found.video_pending));
            const auto left = app::interrupted_entries(history::list_entries());
            EXPECT_TRUE(left.in_progress.empty() && left.video_pending.empty())
                    << testing::PrintToString(history::list_entries()) << "\nlog:\n"
                    << testsupport::read_text(logs::log_path());

            const auto after = entry_of(file);
            if (!after) {
                // Only a too-short call is thrown away, by its finish, which
                // the kill may have cut short: none of it is left.
                EXPECT_TRUE(finishing);
                EXPECT_LT(kill_after, 4s);
                for (const auto& path : {file, calls::track_wav_path(file, "mic"), calls::track_wav_path(file, "sys")})
                    EXPECT_FALSE(fs::exists(path)) << path;
                continue;
            }
            const auto survived = history::wav_duration(file);
            ASSERT_TRUE(survived) << survived.error();
            // Whatever the tracks held when the kill came is the call.
            if (on_disk) {
                EXPECT_NEAR(*survived, *on_disk, 0.2);
            }
            EXPECT_GE(*survived, recorded - (tracks_whole ? 1.0 : 5.5));
            // The capture begins before the entry shows (more so with a video
            // part to start on a loaded machine).
            EXPECT_LE(*survived, recorded + 2.0);
            EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
            EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
            EXPECT_FALSE(fs::exists(screenrec::mix_part_path(file)));
            EXPECT_TRUE(fs::is_regular_file((*after)["file"].get<std::string>()));
            if (!video.empty()) expect_settled_video(*after, file);
            // A finish the kill did not reach saved the call itself.
            if ((*after)["interrupted"] != true) {
                EXPECT_TRUE(finishing);
                continue;
            }
            bool remembered = false;
            for (const auto& r : calls::recent_recordings()) remembered = remembered || r.path == file;
            EXPECT_EQ(remembered, *survived >= 3.0f);
            EXPECT_EQ(jobtest::queued_for_transcription(file), *survived >= 3.0f);
        }
    }
};

TEST_F(CallCrash, KilledRecordingIsRecoveredWithoutLoss) {
    crash_and_recover("call", {KillAt::Cleaning, KillAt::Mixing, KillAt::Anywhere});
}

TEST_F(CallCrash, KilledScreenRecordingIsSettledByOneStart) {
    testsupport::XDisplay display{env};
    crash_and_recover("screen", {KillAt::Mixing, KillAt::VideoMixing, KillAt::VideoMoved, KillAt::Anywhere});
}

}  // namespace
