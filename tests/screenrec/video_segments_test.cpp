/*
 * Films a real X display through real ffmpeg and checks the segments, their place on the
 * recording's time line and the files left behind. A test starts a segment with
 * start_video_segment, collects its outcome with settle, passes events from watch_video on to
 * video_tick where a reaction is wanted, and closes with end_video. Pauses go through a PauseList
 * that the fixture and the state share, so both work out the same time line. Sleeps give ffmpeg
 * time to film, which is why lengths are checked against bounds and not exact values.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>

#include <thread>

#include "ffmpeg/probe.h"
#include "history/entries.h"
#include "screenrec/encoders.h"
#include "screenrec/supervisor.h"
#include "screenrec/video_stop.h"
#include "screenrec/work_files.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace ev = screenrec::video_event;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::TempEnvTest;

// The video of a recording on a real display through real ffmpeg, driven the
// way the recording engine's capture loop drives it.
class ScreenrecSegments : public TempEnvTest {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // as the program does at start: "q" may meet a dead ffmpeg
        screenrec::forget_encoders();
        fs::create_directories(base().parent_path());
    }
    // Done on both sides of a test, so that what one test found out about encoders does not decide
    // the next one's choice within the same process.
    void TearDown() override { screenrec::forget_encoders(); }
    fs::path base() const { return env.root() / "rec" / "talk.mp4"; }

    // The state gets the fixture's own pause list, not a copy of it: an interval pushed by pause()
    // below is seen by the state at once.
    std::unique_ptr<screenrec::VideoState> video(screenrec::CaptureTarget target) {
        return std::make_unique<screenrec::VideoState>(target, screenrec::kQualityPresets[2], base(), pauses);
    }
    screenrec::VideoContext context(bool call = false) { return {app, base().string(), call, &note, Clock::now()}; }
    // The one event a settled start gives.
    static screenrec::VideoEvent settle(screenrec::VideoState& state) {
        // Turns the pending start into its event. With no event it hands back a Failed that says
        // so, since front() on an empty vector is undefined and the caller's own check then fails
        // with a readable text.
        auto events = screenrec::settle_video_start(state);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? screenrec::VideoEvent{ev::Failed{"no event"}} : events.front();
    }
    // The error text of the two failure events, empty for all others; used to explain a failed
    // check on the event's type.
    static std::string text_of(const screenrec::VideoEvent& event) {
        if (const auto* f = std::get_if<ev::Failed>(&event)) return f->text;
        if (const auto* f = std::get_if<ev::ResumeFailed>(&event)) return f->text;
        return "";
    }
    // Opens an interval without an end, then stops the capture with the same instant, so the list
    // and the segment agree on where the pause begins. The inner block drops the lock before
    // pause_video is called.
    void pause(screenrec::VideoState& state) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(pauses->lock);
            pauses->value.push_back({now, std::nullopt});
        }
        EXPECT_TRUE(screenrec::pause_video(state, now).empty());
    }
    // Closes the interval that pause() opened, so it must follow a pause: back() needs an entry.
    // The end is set before the new segment starts, as its place on the time line leaves the pause
    // out. The instant is returned for the caller's own sums.
    Clock::time_point resume(screenrec::VideoState& state) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(pauses->lock);
            pauses->value.back().end = now;
        }
        screenrec::start_video_segment(state, screenrec::next_segment_number(state));
        const auto event = settle(state);
        EXPECT_TRUE(std::holds_alternative<ev::SegmentStarted>(event)) << text_of(event);
        return now;
    }
    // Waits for the watch to see the running capture end.
    static std::optional<screenrec::VideoEvent> watch_until_ended(screenrec::VideoState& state) {
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            if (auto event = screenrec::watch_video(state, Clock::now())) return event;
            // Looked at after watch_video, because it is the watch that notices the end and clears
            // running.
            if (!state.running) return std::nullopt;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the capture did not end";
        return std::nullopt;
    }
    // Reads the cursor trail as rows of integers. As the checks below use them: 0 is the time in
    // ms, 1 and 2 the point in the scaled picture, 3 the button, 4 whether the pointer is in the
    // picture, and 5, read only when 4 is 1, the cursor's shape.
    static std::vector<std::vector<std::int64_t>> trail_samples(const fs::path& trail) {
        std::vector<std::vector<std::int64_t>> samples;
        std::istringstream lines(testsupport::read_text(trail));
        std::string line;
        // Drops the first line, a JSON object with the picture's size; it would not parse as an
        // array of numbers.
        std::getline(lines, line);
        while (std::getline(lines, line))
            samples.push_back(nlohmann::json::parse(line).get<std::vector<std::int64_t>>());
        return samples;
    }

    testsupport::XDisplay display{env};
    testsupport::FakeApp app;
    calls::NoteSlot note;
    testsupport::EventRecorder events;
    std::shared_ptr<audio_in::PauseList> pauses = std::make_shared<audio_in::PauseList>();
};

TEST_F(ScreenrecSegments, PauseAndResumeGiveSegmentsOnOneTimeLine) {
    display.split_in_two();
    const auto outputs = screenrec::dxgi_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    auto state = video(screenrec::MonitorTarget{outputs[0].index});
    // The left half is 960 by 1080, so scaled to 720 lines it is 960 * 720 / 1080 = 640 wide, the
    // w in the trail's header.
    screenrec::start_video_segment(*state, 1);
    const auto started = settle(*state);
    ASSERT_TRUE(std::holds_alternative<ev::Started>(started)) << text_of(started);
    EXPECT_EQ(state->forced_encoder, "libx264");
    const fs::path trail = screenrec::work_file(base(), "cursor.jsonl");
    // The picture is scaled to the preset's 720 lines.
    EXPECT_EQ(testsupport::read_text(trail), "{\"v\":1,\"w\":640,\"h\":720,\"cursor\":\"hidden\"}\n");

    // Scaled by 720 / 1080 this is the point (320, 360) that the samples are searched for.
    display.pointer(480, 540);  // the middle of the left monitor
    std::this_thread::sleep_for(1500ms);
    display.pointer(1400, 100);  // on the other monitor: not in the picture
    std::this_thread::sleep_for(300ms);
    pause(*state);
    display.pointer(10, 10);  // moved while paused: never written
    std::this_thread::sleep_for(1s);
    const auto resumed = resume(*state);
    // Button down in the very corner, (0, 0) in either scale, which sets this sample apart from
    // the earlier ones.
    display.pointer(0, 0, true);
    std::this_thread::sleep_for(1500ms);
    const auto ended = screenrec::end_video(*state);
    ASSERT_TRUE(ended);

    ASSERT_EQ(ended->segments.size(), 2u);
    const auto& first = ended->segments[0];
    const auto& second = ended->segments[1];
    EXPECT_EQ(first.n, 1u);
    EXPECT_EQ(second.n, 2u);
    EXPECT_EQ(first.at_ms, 0);
    ASSERT_TRUE(first.video_ms && second.video_ms);
    // The second segment begins where the first ended plus its own start-up,
    // never counting the paused second.
    const auto resumed_at_ms = screenrec::timeline_ms(*pauses, *state->video_start, resumed);
    EXPECT_GE(second.at_ms, *first.video_ms);
    EXPECT_GE(second.at_ms, resumed_at_ms);
    EXPECT_LT(second.at_ms, resumed_at_ms + 20000);  // within the start budget
    // The pause lasted a full second, yet on the time line the resume lies less than 300 ms after
    // the first segment's end: the second was really left out.
    EXPECT_LT(resumed_at_ms, *first.video_ms + 300);
    for (const auto& s : ended->segments) {
        const auto probed = ffmpeg::probe_streams(s.path);
        ASSERT_TRUE(probed) << probed.error();
        // Dividing by 2 and multiplying again rounds down to an even width; here 640 either way.
        EXPECT_EQ(probed->width, 720u * 960 / 1080 / 2 * 2);
        // The file holds the segment's whole length, and at most what ffmpeg
        // took to see its "q".
        EXPECT_GE(double(probed->duration_ms), double(*s.video_ms) - 34) << s.path;
        EXPECT_LE(double(probed->duration_ms), double(*s.video_ms) + 1500) << s.path;
        EXPECT_FALSE(fs::exists(screenrec::ffmpeg_log_path(s.path)));
    }
    // A segment stopped in the background counts the bytes it had when stopped
    // (how much ffmpeg had flushed by then depends on the load); the last one
    // ends in the foreground and counts whole.
    EXPECT_LE(ended->bytes, fs::file_size(first.path) + fs::file_size(second.path));
    EXPECT_GE(ended->bytes, fs::file_size(second.path));
    // Segment 1 was ended in the background, so this also shows that its process is gone by the
    // time end_video returns.
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());

    const auto samples = trail_samples(trail);
    ASSERT_GE(samples.size(), 3u);
    bool moved_in = false, left_off = false, pressed = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) {
            // Times never run backwards, not even across the pause, where a clock that counted or
            // reset it would show.
            EXPECT_GE(samples[i][0], samples[i - 1][0]);
        }
        EXPECT_LE(samples[i][0], second.at_ms + *second.video_ms);
        // The flags keep what was seen in any sample, as the number and the times of the samples
        // vary from run to run.
        moved_in = moved_in || (samples[i][1] == 320 && samples[i][2] == 360 && samples[i][4] == 1);
        if (samples[i][4] == 1) {
            EXPECT_EQ(samples[i][5], 0) << i;  // the desktop's arrow, by its name
        }
        // Leaving the picture repeats the last point inside it with the flag at 0, and not the
        // place on the other monitor. It counts only once the pointer has been seen inside.
        left_off = left_off || (moved_in && samples[i][4] == 0 && samples[i][1] == 320 && samples[i][2] == 360);
        pressed = pressed || (samples[i][1] == 0 && samples[i][2] == 0 && samples[i][3] == 1 && samples[i][4] == 1);
        // In whole numbers 10 * 720 / 1080 is 6, the column where the pointer moved during the
        // pause would have shown up.
        EXPECT_NE(samples[i][1], 10 * 720 / 1080);  // the paused move
    }
    EXPECT_TRUE(moved_in);
    EXPECT_TRUE(left_off);
    EXPECT_TRUE(pressed);
}

TEST_F(ScreenrecSegments, LostCaptureRestartsThreeTimesThenWarns) {
    auto state = video(screenrec::MonitorTarget{0});
    screenrec::start_video_segment(*state, 1);
    ASSERT_TRUE(std::holds_alternative<ev::Started>(settle(*state)));
    // Three losses are each answered by a restart; the fourth finds the restarts used up and warns
    // the user.
    for (int restart = 1; restart <= 4; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(state->running);
        ::kill(static_cast<pid_t>(state->running->child.pid()), SIGKILL);
        const auto lost = watch_until_ended(*state);
        ASSERT_TRUE(lost && std::holds_alternative<ev::Lost>(*lost));
        // Even the last loss does not end the recording, as the sound goes on without the video.
        EXPECT_FALSE(screenrec::video_tick(context(), *state, *lost));
        // After the fourth loss nothing is starting, so there is no start left to settle.
        if (restart == 4) break;
        EXPECT_TRUE(events.payloads("call:warning").empty());
        const auto again = settle(*state);
        ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(again)) << text_of(again);
        // Each restart is a new segment with a new number: the first restart gives segment 2, the
        // third segment 4.
        EXPECT_EQ(state->segments.back().n, std::uint32_t(restart + 1));
    }
    EXPECT_FALSE(state->pending_start);
    EXPECT_EQ(events.payloads("call:warning").back()["kind"], "video_lost");
    // Four kills but three such lines: this one announces a restart, and the fourth loss has none.
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: видео остановилось (signal: 9").size(), 3u);

    // A stalled file is a loss as well: the capture is ended for it.
    screenrec::start_video_segment(*state, screenrec::next_segment_number(*state));
    ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(settle(*state)));
    ::kill(static_cast<pid_t>(state->running->child.pid()), SIGSTOP);
    EXPECT_FALSE(screenrec::watch_video(*state, Clock::now()));  // the bytes of before count once
    // The time is an argument, so 16 s pass for the watch without a wait, one more than the 15 s a
    // file may stand still.
    const auto stalled = screenrec::watch_video(*state, Clock::now() + 16s);
    ASSERT_TRUE(stalled && std::holds_alternative<ev::Lost>(*stalled));
    EXPECT_EQ(std::get<ev::Lost>(*stalled).text, "видеофайл не растёт 15 с");
    EXPECT_FALSE(screenrec::video_tick(context(), *state, *stalled));
    EXPECT_TRUE(testsupport::children_named("ffmpeg").empty());
}

TEST_F(ScreenrecSegments, DestroyedWindowEndsAWindowRecordingNotACall) {
    // The same close for both kinds of recording; only the answer of video_tick differs, true for
    // a window recording and false for a call.
    for (const bool call : {false, true}) {
        SCOPED_TRACE(call);
        const auto window = display.open_window(call ? "Созвон" : "Окно");
        auto state = video(screenrec::WindowTarget{window.id});
        screenrec::start_video_segment(*state, 1);
        const auto started = settle(*state);
        ASSERT_TRUE(std::holds_alternative<ev::Started>(started)) << text_of(started);
        // Films long enough for the segment to pass the 300 ms checked below.
        std::this_thread::sleep_for(700ms);
        testsupport::XDisplay::close_window(window);
        const auto closed = watch_until_ended(*state);
        ASSERT_TRUE(closed && std::holds_alternative<ev::WindowClosed>(*closed));
        EXPECT_EQ(screenrec::video_tick(context(call), *state, *closed), !call);
        EXPECT_FALSE(state->running);
        EXPECT_FALSE(state->pending_start);  // no restart for a closed window
        ASSERT_TRUE(state->segments.back().video_ms);
        EXPECT_GT(*state->segments.back().video_ms, 300);
        if (call) continue;
        // The engine's stop comes a while after the close (its watch looks
        // every few seconds): the recording's sound ends with the picture
        // the window left all the same.
        std::this_thread::sleep_for(1s);
        const auto stop = Clock::now();
        const auto ended = screenrec::end_video(*state, stop);
        ASSERT_TRUE(ended && ended->picture_end_ms);
        // The stop comes at least 1000 ms after the close; 100 ms are allowed for slack. With the
        // stop at 2000 on the time line, the picture has to end before 1100.
        EXPECT_LT(*ended->picture_end_ms, screenrec::timeline_ms(*pauses, *state->video_start, stop) - 900);
        EXPECT_GT(*ended->picture_end_ms, 300);
    }
}

TEST_F(ScreenrecSegments, IconifiedWindowCostsNoRestart) {
    const auto window = display.open_window("Свернётся");
    auto state = video(screenrec::WindowTarget{window.id});
    screenrec::start_video_segment(*state, 1);
    ASSERT_TRUE(std::holds_alternative<ev::Started>(settle(*state)));
    std::this_thread::sleep_for(700ms);
    display.iconify(window.id, true);
    // No event comes back: the capture ends because the window is hidden, and that is neither a
    // loss nor a closed window.
    EXPECT_FALSE(watch_until_ended(*state));
    EXPECT_FALSE(state->running);
    EXPECT_EQ(state->restarts, 0u);
    EXPECT_FALSE(screenrec::watch_video(*state, Clock::now()));  // still iconified: nothing starts
    EXPECT_FALSE(state->pending_start);
    display.iconify(window.id, false);
    std::this_thread::sleep_for(300ms);
    // Still no event, but this pass sees the window again and begins the next segment; settle then
    // collects its outcome.
    EXPECT_FALSE(screenrec::watch_video(*state, Clock::now()));
    const auto shown = settle(*state);
    ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(shown)) << text_of(shown);
    EXPECT_EQ(state->segments.back().n, 2u);
    // The new segment is not charged as a restart, so hiding a window often does not use up the
    // three that real losses need.
    EXPECT_EQ(state->restarts, 0u);
    EXPECT_TRUE(events.payloads("call:warning").empty());
    testsupport::XDisplay::close_window(window);
}

// With the camera on: the camera keeps running across the move.
TEST_F(ScreenrecSegments, RegionMoveStartsASegmentAtTheNewPlace) {
    // The only device is ffmpeg's own test pattern with one mode, 640 by 480 at 30 frames, so the
    // test needs no camera. The setting is global and is taken back at the end.
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{
            {{"Тестовая камера", "lavfi:testsrc2"}},
            {{screenrec::camera::Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
    auto state = video(screenrec::RegionTarget{100, 100, 400, 300});
    state->camera = std::make_unique<screenrec::CameraTrack>(base(), "Тестовая камера", 30);
    screenrec::start_camera_thread(*state->camera, 1);
    screenrec::start_video_segment(*state, 1);
    ASSERT_TRUE(std::holds_alternative<ev::Started>(settle(*state)));
    // The camera comes up on a thread of its own, so its start is finished here before running is
    // looked at.
    screenrec::camera::finish(*state->camera);
    ASSERT_TRUE(state->camera->running);
    std::this_thread::sleep_for(1s);
    screenrec::RegionQueue queue;
    // A drag arrives as two commands, its beginning with the time and then the new place;
    // region_move takes both in one pass.
    queue.items = {screenrec::region_command::MoveStarted{Clock::now()}, screenrec::region_command::Moved{900, 500}};
    ASSERT_TRUE(history::upsert_entry({{"key", base().string()}}));
    EXPECT_FALSE(screenrec::region_move(context(), state.get(), queue));
    const auto moved = std::get<screenrec::RegionTarget>(state->target);
    EXPECT_EQ(moved.x, 900);
    EXPECT_EQ(moved.y, 500);
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись области: новое место (900,500) 400x300 — новый отрезок")
                      .size(),
              1u);
    const auto next = settle(*state);
    ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(next)) << text_of(next);
    EXPECT_EQ(state->segments.size(), 2u);
    std::this_thread::sleep_for(1s);
    const auto ended = screenrec::end_video(*state);
    ASSERT_TRUE(ended);
    for (const auto& s : ended->segments) {
        const auto probed = ffmpeg::probe_streams(s.path);
        ASSERT_TRUE(probed) << probed.error();
        // The move changes only the place: both segments keep 400 by 300.
        EXPECT_EQ(probed->width, 400u);
        EXPECT_EQ(probed->height, 300u);
    }
    ASSERT_TRUE(ended->camera);
    ASSERT_EQ(ended->camera->segments.size(), 1u);
    // The camera filmed through both one-second sleeps; one started anew at the move would have
    // had about a second, and would have left two segments.
    EXPECT_GT(*ended->camera->segments[0].video_ms, 1500);
    EXPECT_LT(std::abs(ended->camera->offset_ms), 3000);
    EXPECT_EQ(ended->camera->width, 640u);
    EXPECT_EQ(ended->camera->height, 480u);
    EXPECT_EQ(ended->camera->device, "Тестовая камера");
    // No camera capture outlives end_video.
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
    screenrec::camera::set_devices_for_tests(std::nullopt);
}

// The recording's loop never waits for a capture to start: a move that comes
// while one is starting stays queued, and is made on the pass after it.
TEST_F(ScreenrecSegments, AMoveDuringAStartWaitsInTheQueueNotOnTheLoop) {
    auto state = video(screenrec::RegionTarget{100, 100, 400, 300});
    ASSERT_TRUE(history::upsert_entry({{"key", base().string()}}));
    screenrec::start_video_segment(*state, 1);
    ASSERT_TRUE(std::holds_alternative<ev::Started>(settle(*state)));
    screenrec::RegionQueue queue;
    queue.items = {screenrec::region_command::MoveStarted{Clock::now()}, screenrec::region_command::Moved{500, 300}};
    EXPECT_FALSE(screenrec::region_move(context(), state.get(), queue));
    // The move returned while its capture was still starting, which is the state the second move
    // has to meet.
    ASSERT_TRUE(state->pending_start);  // the new place's capture is starting
    queue.items = {screenrec::region_command::MoveStarted{Clock::now()}, screenrec::region_command::Moved{900, 500}};
    const auto asked = Clock::now();
    EXPECT_FALSE(screenrec::region_move(context(), state.get(), queue));
    EXPECT_LT(Clock::now() - asked, 100ms);
    // The start may have finished by now, and then the move may already have been made. If it is
    // still not done, it was not done during the call either, so both commands must be waiting.
    if (!state->pending_start->done()) EXPECT_EQ(queue.items.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(settle(*state)));
    // The same queue on the next pass, with the start settled: now the waiting move is made and
    // the queue emptied.
    EXPECT_FALSE(screenrec::region_move(context(), state.get(), queue));
    EXPECT_TRUE(queue.items.empty());
    const auto moved = std::get<screenrec::RegionTarget>(state->target);
    EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(900, 500));
    ASSERT_TRUE(std::holds_alternative<ev::SegmentStarted>(settle(*state)));
    // One segment for the first place and one for each of the two moves.
    EXPECT_EQ(state->segments.size(), 3u);
    ASSERT_TRUE(screenrec::end_video(*state));
}

// Short of CPU a capture's start can outlast a short recording: the stop
// finds the first segment still starting. What it filmed before the stop is
// the recording's; a start that filmed nothing before it leaves no video.
TEST_F(ScreenrecSegments, AStopThatOvertakesTheFirstSegmentsStartKeepsWhatItFilmed) {
    {
        SCOPED_TRACE("stopped before its first frame");
        // Taken before the capture is even started, so whatever frame it gives comes after the
        // stop and does not count.
        const auto stop = Clock::now();
        auto state = video(screenrec::RegionTarget{0, 0, 400, 300});
        testsupport::write_text(screenrec::work_file(base(), "mic48.pcm"), "pcm");
        screenrec::start_video_segment(*state, 1);
        EXPECT_TRUE(screenrec::settle_start_at_stop(*state, stop).empty());
        EXPECT_FALSE(state->video_start);
        EXPECT_FALSE(screenrec::end_video(*state, stop));
        // With no video kept, the sound's work file has to go as well, not only the segment's.
        EXPECT_TRUE(fs::is_empty(base().parent_path()));
    }
    {
        SCOPED_TRACE("filmed before the stop");
        auto state = video(screenrec::RegionTarget{0, 0, 400, 300});
        screenrec::start_video_segment(*state, 1);
        // Nobody settles the start meanwhile, so it stays pending although frames are being
        // filmed.
        std::this_thread::sleep_for(2s);
        const auto stop = Clock::now();
        ASSERT_TRUE(state->pending_start);
        // The same stop goes to settle_start_at_stop and end_video, so the first frame and the
        // segment's length are measured against one instant.
        const auto events = screenrec::settle_start_at_stop(*state, stop);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ev::Started>(events[0])) << text_of(events[0]);
        const auto ended = screenrec::end_video(*state, stop);
        ASSERT_TRUE(ended);
        ASSERT_EQ(ended->segments.size(), 1u);
        // Of the 2 s before the stop up to 1.5 s may go to the start-up; a missing length counts
        // as 0 and fails.
        EXPECT_GT(ended->segments[0].video_ms.value_or(0), 500);
        const auto probed = ffmpeg::probe_streams(ended->segments[0].path);
        ASSERT_TRUE(probed) << probed.error();
        EXPECT_GT(probed->stream_duration_ms.value_or(0), 400u);
    }
}

TEST_F(ScreenrecSegments, VideoThatNeverStartsLeavesNoWorkFile) {
    // A place that no monitor covers, so the start has to fail before any frame.
    auto state = video(screenrec::RegionTarget{5000, 5000, 400, 300});
    testsupport::write_text(screenrec::work_file(base(), "mic48.pcm"), "pcm");
    screenrec::start_video_segment(*state, 1);
    const auto failed = settle(*state);
    // Failed and not ResumeFailed, because no segment ever began.
    ASSERT_TRUE(std::holds_alternative<ev::Failed>(failed));
    EXPECT_EQ(text_of(failed), "Экрана с этой областью больше нет. Выделите область заново.");
    // There is no video to return, yet the folder has to be empty afterwards, the sound's pcm file
    // included.
    EXPECT_FALSE(screenrec::end_video(*state));
    EXPECT_TRUE(fs::is_empty(base().parent_path()));
}

}  // namespace
