// Recovery of the video part a crash left behind: a pending clip assembled
// from its work files, a clip made before the crash whose camera was not yet
// joined, and an interrupted recording whose clip is rebuilt.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/call_recovery.h"
#include "calls/recording_fixture.h"
#include "calls/recording_names.h"
#include "ffmpeg/probe.h"
#include "history/entries.h"
#include "history/history.h"
#include "jobs/job_fixture.h"
#include "record_files/record_files.h"
#include "screenrec/work_files.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

class VideoRecovery : public jobtest::JobQueueTest {
protected:
    testsupport::FakeApp app;
    fs::path file, clip;

    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        calltest::without_live_engine();
        fs::create_directories(env.data_dir() / "Созвоны");
        fs::create_directories(env.root() / "Видео");
        file = env.data_dir() / "Созвоны" / "2026 · Экран.wav";
        clip = env.root() / "Видео" / "2026 · Экран.mp4";
        testsupport::write_text(env.data_dir() / "app.log", "");
        make_work_files();
    }
    void make_work_files() {
        // Two seconds of picture, a second of microphone at 48 kHz, a camera segment.
        testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "2", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", screenrec::video_segment_path(file, 1).string()});
        testsupport::make_media({"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1", "-f", "s16le", "-ac", "1",
                                 screenrec::work_file(file, "mic48.pcm").string()});
        testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-t", "2", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", screenrec::camera_segment_path(file, 1).string()});
    }
    nlohmann::json entry(bool in_progress) {
        nlohmann::json e = {{"kind", "call"},
                            {"key", file.string()},
                            {"file", file.string()},
                            {"video_lead_ms", {{"mic", 500}, {"sys", nullptr}}},
                            {"video_segments", {{{"n", 1}, {"at_ms", 0}, {"video_ms", 2000}}}},
                            {"camera_device", "Камера"},
                            {"camera_size", {160, 120}},
                            {"camera_offset_ms", 100},
                            {"camera_segments", {{{"n", 1}, {"at_ms", 0}, {"video_ms", 1900}}}},
                            {"created_at", 1}};
        if (in_progress) {
            e["in_progress"] = true;
            e["video"] = clip.string();
        } else {
            e["video_pending"] = true;
            e["video_planned"] = clip.string();
        }
        EXPECT_TRUE(history::upsert_entry(e));
        return e;
    }
    std::vector<fs::path> work_files() const {
        auto all = screenrec::video_segment_files(file);
        for (auto& p : screenrec::camera_segment_files(file)) all.push_back(p);
        if (fs::exists(screenrec::work_file(file, "mic48.pcm"))) all.push_back(screenrec::work_file(file, "mic48.pcm"));
        return all;
    }
};

// Killed after the finish saved the sound, before its work tracks went: the
// clip is assembled, and the tracks the recording file holds go too.
TEST_F(VideoRecovery, PendingClipIsAssembledWithItsCamera) {
    for (const char* side : {"mic", "sys"})
        testsupport::make_media(
                {"-f", "lavfi", "-i", "sine=f=440:r=16000", "-t", "1", calls::track_wav_path(file, side).string()});
    app::recover_unfinished_recordings(app, {}, {entry(false)});
    const auto stored = history::list_entries().at(0);
    EXPECT_FALSE(stored.contains("video_pending"));
    ASSERT_EQ(stored["video"], clip.string()) << stored.dump();
    const auto probed = ffmpeg::probe_streams(clip);
    ASSERT_TRUE(probed) << probed.error();
    // A rebuilt clip ends with its latest sound: 500 ms lead and a second of microphone.
    EXPECT_NEAR(double(probed->duration_ms), 1500, 100);
    EXPECT_EQ(probed->audio_channels.size(), 1u);
    const auto [camera, description] = record_files::camera_paths(clip);
    EXPECT_TRUE(fs::exists(camera));
    EXPECT_EQ(testsupport::read_text(description), R"({"v":1,"w":160,"h":120,"offset_ms":100,"device":"Камера"})");
    EXPECT_TRUE(work_files().empty());
    for (const char* side : {"mic", "sys"}) EXPECT_FALSE(fs::exists(calls::track_wav_path(file, side))) << side;
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: ролик после падения собран").size(), 1u);
}

// Killed after the clip was moved to its name but before the camera was
// joined: the camera is joined now, and only then do its segments go.
TEST_F(VideoRecovery, MadeClipGetsItsCameraBeforeTheSegmentsGo) {
    testsupport::make_clip(clip, 2.0);
    app::recover_unfinished_recordings(app, {}, {entry(false)});
    EXPECT_EQ(history::list_entries().at(0)["video"], clip.string());
    EXPECT_TRUE(fs::exists(record_files::camera_paths(clip).first));
    EXPECT_TRUE(work_files().empty());
}

TEST_F(VideoRecovery, InterruptedRecordingGetsItsClipAndMissingOneLosesTheKey) {
    app::recover_unfinished_recordings(app, {entry(true)}, {});
    auto stored = history::list_entries().at(0);
    EXPECT_EQ(stored["in_progress"], false);
    EXPECT_EQ(stored["video"], clip.string());
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_TRUE(work_files().empty());

    // Nothing of the clip left on disk, only the sound: the key goes and no
    // error is written.
    fs::remove(clip);
    testsupport::make_media({"-f", "lavfi", "-i", "sine=f=440:r=16000", "-t", "1", file.string()});
    app::recover_unfinished_recordings(app, {entry(true)}, {});
    stored = history::list_entries().at(0);
    EXPECT_FALSE(stored.contains("video"));
    EXPECT_FALSE(stored.contains("video_error"));
}

// A start killed while it assembled an interrupted recording's clip, after
// the clip was moved to its name (also one whose finish had kept the entry
// open and waiting for its clip): the next start keeps that clip, makes no
// second one, and leaves nothing for a third start to take.
TEST_F(VideoRecovery, ClipMovedBeforeAKillIsKeptAndTheEntrySettlesOnce) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "waiting for its clip" : "in progress");
        testsupport::make_clip(clip, 2.0);
        auto e = entry(true);
        e["video_planned"] = clip.string();
        if (pending) e["video_pending"] = true;
        make_work_files();
        ASSERT_TRUE(history::upsert_entry(e));
        app::recover_unfinished_recordings(app, {e}, {});
        const auto stored = history::list_entries().at(0);
        EXPECT_EQ(stored["video"], clip.string()) << stored.dump();
        EXPECT_NE(stored.value("video_pending", false), true);
        const auto left = app::interrupted_entries(history::list_entries());
        EXPECT_TRUE(left.in_progress.empty() && left.video_pending.empty());
        EXPECT_FALSE(fs::exists(clip.parent_path() / "2026 · Экран (2).mp4"));
        EXPECT_TRUE(fs::exists(record_files::camera_paths(clip).first));
        EXPECT_TRUE(work_files().empty());
        EXPECT_TRUE(testsupport::log_entries_starting("INFO запись экрана: ролик оборванной записи собран").empty());
        for (const auto& made : {clip, record_files::camera_paths(clip).first, record_files::camera_paths(clip).second})
            fs::remove(made);
    }
}

}  // namespace
