/*
 * Feeds made-up video events to video_tick, and calls video_start_failed and region_move directly,
 * instead of waiting for a running capture to give them. A result is read from several sides: the
 * returned flag (true ends the recording), the payloads sent to the window, the note in the shared
 * slot, the log lines and the history row. One VideoState and one note slot live through a whole
 * test, so successive ticks build on what the earlier ones left. The region tests add an X display
 * and compare targets and frame bounds pixel by pixel.
 */
#include "screenrec/supervisor.h"

#include <gtest/gtest.h>

#include <thread>

#include "history/entries.h"
#include "history/history.h"
#include "regionframe/frame.h"
#include "regionframe/state.h"
#include "screenrec/capture_geometry.h"
#include "screenrec/start_thread.h"
#include "screenrec/video_stop.h"
#include "screenrec/work_files.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace ev = screenrec::video_event;
using testsupport::TempEnvTest;

// Stands before the dash in the user's texts. A plain space there looks the same in a failure
// message yet compares unequal, so the expected strings spell it out.
const std::string kNbsp = "\u00a0";

class ScreenrecSupervisor : public TempEnvTest {
protected:
    // Makes the folder only; talk.mp4 itself is never written here, as base() mainly serves as the
    // stem of the work file names and the key of the history row.
    void SetUp() override { fs::create_directories(base().parent_path()); }
    fs::path base() const { return env.root() / "rec" / "talk.mp4"; }
    // Each call stamps a new recording start, so a test that checks an offset has to overwrite
    // recording_start with its own instant. The note pointer leads to the fixture's slot, which
    // must outlive the context.
    screenrec::VideoContext context(bool call = false) {
        return {app, base().string(), call, &note, std::chrono::steady_clock::now()};
    }
    // Copies the note out under its lock, so the caller can look at it after the lock is gone.
    std::optional<calls::RecordingNote> current_note() {
        std::lock_guard lock(note.lock);
        return note.value;
    }
    // Finds the row by its key, the recording's path. With no such row the result is JSON null, on
    // which contains() is false, so a test that expects a field to be absent first makes sure that
    // the row was stored.
    nlohmann::json history_row() {
        for (const auto& entry : history::list_entries())
            if (entry.value("key", "") == base().string()) return entry;
        return nullptr;
    }

    testsupport::FakeApp app;
    calls::NoteSlot note;
    testsupport::EventRecorder events;
    // Starts on monitor 0 with no first frame and an empty pause list; region tests replace the
    // target, and tests of a resumed video set video_start themselves.
    screenrec::VideoState state{screenrec::MonitorTarget{0}, screenrec::kQualityPresets[1], base(),
                                std::make_shared<audio_in::PauseList>()};
};

TEST_F(ScreenrecSupervisor, UserMessagesOfTheEvents) {
    const std::string fetching = "Видео не записывается" + kNbsp + "— FFmpeg ещё скачивается. Звук и текст пишутся.";
    const std::string plain = "Видео не записывается. Звук и текст пишутся.";
    const std::string busy = "Камера занята другой программой" + kNbsp + "— экран пишется без неё.";
    struct Case {
        screenrec::VideoEvent event;
        std::string kind, text;
        bool stops;
    };
    // The third case is one Cyrillic letter short, 29 bytes against 31, and gets the plain text:
    // the whole phrase has to match before the user is told that FFmpeg is still downloading. The
    // two "busy" camera errors give one text although their flags differ.
    const Case cases[] = {
            {ev::Failed{"FFmpeg ещё не скачан — он скачивается сейчас. Попробуйте через пару минут."}, "video_failed",
             fetching, false},
            {ev::Failed{"FFmpeg ещё не скачан"}, "video_failed", fetching, false},  // the 31 bytes alone
            {ev::Failed{"FFmpeg ещё не скача"}, "video_failed", plain, false},
            {ev::Failed{"видео не запустилось (libx264: Cannot open display)"}, "video_failed", plain, false},
            {ev::ResumeFailed{"x"}, "video_resume_failed", "Видео не продолжилось. Звук и текст пишутся.", false},
            {ev::CameraFailed{"Device /dev/video0 already in use", true}, "camera_failed", busy, false},
            {ev::CameraFailed{"Could not run graph", false}, "camera_failed", busy, false},
            {ev::CameraFailed{"камера перестала отвечать", true}, "camera_failed",
             "Камера отключилась" + kNbsp + "— снятое сохранено, экран пишется дальше.", false},
            {ev::CameraFailed{"камера не пошла ()", false}, "camera_failed",
             "Камера не включилась" + kNbsp + "— экран пишется без неё.", false},
            {ev::Lost{"exit code: 1"}, "video_lost", "Видео остановилось. Звук и текст пишутся дальше.", false},
            {ev::DiskFull{screenrec::Volume::App}, "disk_full",
             "Место на диске кончилось — запись остановлена, видео сохранено.", true},
    };
    // Warnings pile up over the cases because the recorder is shared, so only the last payload
    // belongs to the case at hand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(screenrec::video_tick(context(), state, c.event), c.stops);
        const auto warnings = events.payloads("call:warning");
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back(), (nlohmann::json{{"kind", c.kind}, {"text", c.text}}));
        ASSERT_TRUE(current_note());
        EXPECT_EQ(current_note()->kind, c.kind);
    }
    // Two of the four Failed cases begin with the full phrase; the shortened one and the libx264
    // one do not count here.
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: видео не пошло: FFmpeg ещё не скачан").size(), 2u);
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: место кончилось (App) — останавливаю").size(), 1u);
    EXPECT_TRUE(testsupport::log_entries_starting("WARN запись экрана: камера").empty());  // the camera logs itself
}

TEST_F(ScreenrecSupervisor, ClosedWindowEndsAWindowRecordingButNotACall) {
    // The flag in the context decides: a call goes on with sound alone (false), a window recording
    // has nothing left to film and ends (true).
    EXPECT_FALSE(screenrec::video_tick(context(true), state, ev::WindowClosed{}));
    EXPECT_TRUE(screenrec::video_tick(context(false), state, ev::WindowClosed{}));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: окно созвона закрыто — дальше только звук").size(),
              1u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: записываемое окно закрыто — запись закончена")
                      .size(),
              1u);
    // A closed window is an ordinary end in both cases: it is logged, but the user gets no
    // warning.
    EXPECT_TRUE(events.payloads("call:warning").empty());
}

TEST_F(ScreenrecSupervisor, FirstFrameAndLaterSegmentsReachTheHistoryRow) {
    ASSERT_TRUE(history::upsert_entry({{"key", base().string()}, {"title", "Экран"}}));
    const auto start = std::chrono::steady_clock::now();
    // The offset in the row is video_start minus recording_start, here exactly 420 ms. That is why
    // the context's own later stamp is replaced by start below.
    state.video_start = start + std::chrono::milliseconds(420);
    auto ctx = context();
    ctx.recording_start = start;
    EXPECT_FALSE(screenrec::video_tick(ctx, state, ev::Started{std::nullopt, std::nullopt}));
    auto row = history_row();
    // Leads that were not measured are written as null under both keys, not left out.
    EXPECT_EQ(row["video_lead_ms"], (nlohmann::json{{"mic", nullptr}, {"sys", nullptr}}));
    EXPECT_EQ(row["video_offset_ms"], 420);
    EXPECT_EQ(events.payloads("call:video"), (std::vector<nlohmann::json>{{{"on", true}}}));

    // A new segment after a loss takes the loss's warning away, not others.
    calls::emit_warning(&note, "video_lost", "Видео остановилось. Звук и текст пишутся дальше.");
    // The first segment is closed at 5000 ms; the second still runs, so it has no length yet.
    state.segments = {{5000, base(), 0, 1}, {std::nullopt, "two", 4000, 2}};
    EXPECT_FALSE(screenrec::video_tick(ctx, state, ev::SegmentStarted{}));
    EXPECT_FALSE(current_note());
    EXPECT_EQ(history_row()["video_segments"], screenrec::segments_json(state.segments));
    // Only the note about the lost video is answered by a new segment. A camera note is still true
    // after it and has to stay.
    calls::emit_warning(&note, "camera_failed", "x");
    EXPECT_FALSE(screenrec::video_tick(ctx, state, ev::SegmentStarted{}));
    EXPECT_TRUE(current_note());
}

TEST_F(ScreenrecSupervisor, LowDiskShowsTheRunningView) {
    // 12.6 minutes are rounded, not cut: 13 shows up both in the log line and in the view.
    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::LowDisk{12.6, screenrec::Volume::Recordings}));
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: места осталось на 13 мин (Recordings)").size(),
              1u);
    const auto views = events.payloads("rec:view");
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.back()["phase"], "running");
    EXPECT_EQ(views.back()["minutes"], 13);
}

TEST_F(ScreenrecSupervisor, FailedStartsRemoveWhatTheyLeft) {
    const auto touch = [](const fs::path& p) { testsupport::write_text(p, "x"); };
    // Five work files of video, camera and sound, and one finished talk.m4a that no clean-up may
    // take.
    for (const char* name : {"talk.video.mp4", "talk.video.ffmpeg.log", "talk.camera.1.mp4", "talk.mic48.pcm",
                             "talk.sys48.clean.pcm", "talk.m4a"})
        touch(base().parent_path() / name);
    // No first frame was ever seen (video_start is unset), so this is a Failed and all the work
    // files go with it.
    const auto failed = screenrec::video_start_failed(state, "видео не запустилось (x)");
    ASSERT_TRUE(std::holds_alternative<ev::Failed>(failed));
    EXPECT_EQ(std::get<ev::Failed>(failed).text, "видео не запустилось (x)");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(base().parent_path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"talk.m4a"});

    // After a first frame only the failed segment's file goes.
    state.video_start = std::chrono::steady_clock::now();
    // Segment 3 is the one that failed. Segment 2 already holds filmed video, so its file must
    // survive.
    state.n = 3;
    touch(screenrec::video_segment_path(base(), 2));
    touch(screenrec::video_segment_path(base(), 3));
    const auto resumed = screenrec::video_start_failed(state, "y");
    ASSERT_TRUE(std::holds_alternative<ev::ResumeFailed>(resumed));
    EXPECT_TRUE(fs::exists(screenrec::video_segment_path(base(), 2)));
    EXPECT_FALSE(fs::exists(screenrec::video_segment_path(base(), 3)));
}

// A region whose monitor is gone (the display is one 1920 × 1080 monitor):
// the pill says so and where it films now, the region goes whole onto the
// monitor left and its frame
// is hidden until a segment films the new place, then shown around it; when
// that segment fails to start the frame is not put there at all, and a region
// no monitor holds loses its frame.
TEST_F(ScreenrecSupervisor, ARegionOnAGoneMonitorIsFramedWhereItIsFilmedOnly) {
    testsupport::XDisplay display{env};
    const auto gone_text = std::string(screenrec::kRegionMonitorGone);
    regionframe::set_state(regionframe::RegionState{1, 2100, 200, 400, 300});
    regionframe::create_frame_window(app, {1, 2100, 200, 400, 300}, false);
    // x = 2100 lies past the right edge of the 1920 pixel wide display, so no monitor holds the
    // region any more.
    state.target = screenrec::RegionTarget{2100, 200, 400, 300};

    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::Lost{"X error"}));
    EXPECT_EQ(events.payloads("call:warning").back(),
              (nlohmann::json{{"kind", "video_lost"},
                              {"text", "Экрана с этой областью больше нет\u00a0— снимаю её на экране 1920×1080."}}));
    const auto& moved = std::get<screenrec::RegionTarget>(state.target);
    // The region stops 3 pixels short of the edge to leave room for its frame: 1920 - 400 - 3 =
    // 1517. The height fitted already, so y stays 200.
    EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(1517, 200));
    EXPECT_EQ(regionframe::region_state(), (regionframe::RegionState{1, 1517, 200, 400, 300}));
    // The default is chosen to fail the check, here and below, when the window gives no answer at
    // all.
    EXPECT_FALSE(app.window_visible(regionframe::kFrameLabel).value_or(true)) << "framed before it is filmed";

    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::SegmentStarted{}));
    EXPECT_TRUE(app.window_visible(regionframe::kFrameLabel).value_or(false));
    // The frame is the region grown by 3 pixels on each side: 1517 - 3 = 1514, 200 - 3 = 197, 400
    // + 6 = 406, 300 + 6 = 306. Its right edge is 1514 + 406 = 1920, flush with the monitor.
    EXPECT_EQ(app.bounds[regionframe::kFrameLabel], (lib::ScreenRect{1514, 197, 406, 306}));

    // Moved again and its segment does not start there: no frame claims it.
    state.target = screenrec::RegionTarget{2100, 200, 400, 300};
    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::Lost{"X error"}));
    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::ResumeFailed{"видео не запустилось (x)"}));
    EXPECT_FALSE(app.has_window(regionframe::kFrameLabel));
    EXPECT_EQ(events.payloads("call:warning").back()["kind"], "video_resume_failed");

    // Wider than the monitor that is left.
    regionframe::create_frame_window(app, {1, 2100, 200, 2000, 300}, false);
    // 2000 pixels do not fit into 1920, so there is no place to move to: window and stored region
    // both go, and the text promises no other monitor.
    state.target = screenrec::RegionTarget{2100, 200, 2000, 300};
    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::Lost{"X error"}));
    EXPECT_FALSE(app.has_window(regionframe::kFrameLabel));
    EXPECT_FALSE(regionframe::region_state());
    EXPECT_EQ(events.payloads("call:warning").back(), (nlohmann::json{{"kind", "video_lost"}, {"text", gone_text}}));
}

// A monitor lost while the region's capture is starting at a new place on
// it: that start is given up (its file goes once it ends) and the region is
// filmed at once on the monitor left, not after the start has failed.
TEST_F(ScreenrecSupervisor, AStartTowardAGoneMonitorIsDroppedAndTheRegionFilmedWhereItWent) {
    testsupport::XDisplay display{env};
    state.target = screenrec::RegionTarget{2100, 200, 400, 300};
    // With a first frame and one segment on record, the start under way is that of segment 2, a
    // resume and not a first start.
    state.video_start = std::chrono::steady_clock::now();
    state.segments.push_back({std::nullopt, screenrec::video_segment_path(base(), 1), 0, 1});
    state.n = 2;
    const auto dropped = screenrec::video_segment_path(base(), 2);
    testsupport::write_text(dropped, "");
    // Takes 1.5 s and then fails, long enough to tell a tick that drops the start from one that
    // waits for it.
    auto slow = screenrec::StartThread<screenrec::CaptureProcess>::spawn("test-start", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return lib::Result<screenrec::CaptureProcess>(lib::fail("видео не запустилось (x)"));
    });
    ASSERT_TRUE(slow);
    state.pending_start = std::move(*slow);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(screenrec::video_tick(context(), state, ev::Lost{"X error"}));
    // 500 ms is well under the 1500 ms of the slow start, so a tick that joined it would miss this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    EXPECT_EQ(state.restarts, 1u);
    // The dropped start keeps its number 2 and the new one takes 3, so the two never share a file.
    EXPECT_EQ(state.n, 3u);
    ASSERT_TRUE(state.pending_start);
    const auto& moved = std::get<screenrec::RegionTarget>(state.target);
    EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(1517, 200));
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: видео остановилось (X error) — запускаю заново")
                      .size(),
              1u);
    // The dropped start is still running and may yet write its file, so the file goes only when
    // that start ends; 2.5 s of waiting covers its 1.5 s.
    EXPECT_TRUE(fs::exists(dropped));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(fs::exists(dropped));
}

TEST_F(ScreenrecSupervisor, EmptyRegionQueueLeavesTheHistoryRowAlone) {
    // The row has to be there, or the check for the absent field would pass for want of a row.
    ASSERT_TRUE(history::upsert_entry({{"key", base().string()}}));
    screenrec::RegionQueue queue;
    EXPECT_FALSE(screenrec::region_move(context(), &state, queue));
    EXPECT_FALSE(history_row().contains("video_segments"));
    // A move of a target that is no region changes nothing but the row.
    queue.items.push_back(screenrec::region_command::Moved{10, 20});
    EXPECT_FALSE(screenrec::region_move(context(), &state, queue));
    EXPECT_EQ(std::get<screenrec::MonitorTarget>(state.target).index, 0u);
    // The move was taken and the row written from state.segments, which is empty, hence an empty
    // array and not a missing field.
    EXPECT_EQ(history_row()["video_segments"], nlohmann::json::array());
}

}  // namespace
