// The product's own road to a screen recording on two monitors, with and
// without a compositing manager, on each sound server, quiet and beside a
// busy machine (guitest::kPairwiseRoadSettings): the hot key, the capture panel, the pick or
// the region drawn on a monitor, the countdown, the recording, a drag of the
// pill, the hot key again to stop; checked on the finished video (not black,
// of the recorded size, picture and sound ending together), on the log's
// segment geometry and on the pill's rectangle sampled from X, which never
// covers the recorded region. A picture of the pill beside the region moved
// to the monitor's corner is kept in the build folder
// (screens/road_cornered_*.png). A short region recording stops soon after a
// drag of its pill, nothing of ours grabbed at the stop; then one region
// recording carries the pill's drags every way and off every monitor, the
// picture going on through each move with nothing of ours in it, and its
// monitor turned off (the compositor, where there is one, ends after); the
// picker shows
// the windows beneath it; a recorded window's flashes come with its clicks,
// it closes and a recorded monitor is unplugged mid-recording.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_tasks.h"
#include "app/setup.h"
#include "history/entries.h"
#include "screenrec/capture_geometry.h"
#include "screenrec/work_files.h"
#include "gui/finished_video.h"
#include "gui/recording_road.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using guitest::Box;
using guitest::eventually;
using guitest::RecordingRoad;
using guitest::shown;
using namespace std::chrono_literals;

constexpr const char* kSegmentStarted = "INFO запись экрана: видео ";
constexpr double kLight = 40;       // the desk windows' grey is far above it
constexpr double kDimmedDesk = 25;  // that grey under a picker's dim; black is far below
// A patch's two greys and a luma between them.
constexpr unsigned kDarkPatch = 0x70, kLightPatch = 0xd0;
constexpr double kPatchMiddle = 150;
// No hole of more than two frame times between frames. A frame's time is
// when it was grabbed, which a busy machine puts a few milliseconds late:
// two frame times and 1.4 ms read as a hole.
constexpr double kHoleBound = 2.0 / 30 + 0.005;

// Like guitest::eventually, asked every 5 ms: for a moment the test acts on.
template <class Pred>
bool eventually_soon(Pred pred, std::chrono::seconds limit = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A drag from (x0, y0) to (x1, y1) with the left button, in ten moves.
void drag(guitest::X& x, int x0, int y0, int x1, int y1) {
    x.move(x0, y0);
    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XSync(x.display(), False);
    for (int step = 1; step <= 10; ++step) {
        x.move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
        std::this_thread::sleep_for(30ms);
    }
}

void release(guitest::X& x) {
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
}

// The region's corner after the pill moved by (dx, dy): kept whole on its monitor.
Box followed(const Box& region, int dx, int dy, const Box& monitor) {
    return {std::clamp(region.x + dx, monitor.x, std::max(monitor.x, monitor.x + monitor.w - region.w)),
            std::clamp(region.y + dy, monitor.y, std::max(monitor.y, monitor.y + monitor.h - region.h)), region.w,
            region.h};
}

// The finished video of a history row: there, not black in any frame, its
// sound tracks ending with its picture (within 100 ms) unless told apart.
void expect_video(const nlohmann::json& entry, guitest::PictureSize size, bool sound_ends_with_picture = true) {
    ASSERT_TRUE(entry.is_object() && entry.contains("video") && entry["video"].is_string()) << entry.dump();
    const fs::path video = entry["video"].get<std::string>();
    ASSERT_TRUE(fs::exists(video)) << video;
    EXPECT_EQ(guitest::picture_size(video), size);
    // The picture's length by its times: a recorder that falls behind on a
    // busy machine keeps fewer frames, not less time.
    const auto lumas = guitest::timed_lumas(video);
    const auto ends = guitest::stream_ends(video);
    ASSERT_GE(ends.size(), 2u) << video;
    ASSERT_GT(ends[0], 1.0) << "less than a second of picture: " << lumas.size() << " frames";
    ASSERT_FALSE(lumas.empty()) << video;
    const auto darkest =
            std::min_element(lumas.begin(), lumas.end(), [](const auto& a, const auto& b) { return a.luma < b.luma; });
    EXPECT_GT(darkest->luma, kLight) << "a black frame at " << darkest->at << " s of " << ends[0] << " s in " << video
                                     << "\n"
                                     << testsupport::log_text();
    if (!sound_ends_with_picture) return;
    for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_NEAR(ends[i], ends[0], 0.1) << "track " << i;
}

std::string place_text(const Box& b, const Box& monitor) {
    return std::to_string(b.w) + "×" + std::to_string(b.h) + " в (" + std::to_string(b.x - monitor.x) + "," +
           std::to_string(b.y - monitor.y) + ") от угла монитора";
}

std::string moved_text(const Box& b) {
    return "INFO запись области: новое место (" + std::to_string(b.x) + "," + std::to_string(b.y) + ") " +
           std::to_string(b.w) + "x" + std::to_string(b.h) + " — новый отрезок";
}

// Whether the product's capture of `place` on this test's display runs
// still (its ffmpeg, from the start of its grab to its exit).
bool grabbing(const Box& place) {
    const char* display = std::getenv("DISPLAY");
    if (!display) return false;
    const std::vector<std::string> wanted{
            "x11grab", display, "-grab_x", std::to_string(place.x), "-grab_y", std::to_string(place.y)};
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored)) {
        std::ifstream in(process.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (std::all_of(wanted.begin(), wanted.end(),
                        [&](const std::string& w) { return std::find(args.begin(), args.end(), w) != args.end(); }))
            return true;
    }
    return false;
}

// The frame of `video` at `at` seconds kept in the build folder as
// screens/<name>.png, when there is one; that picture's path.
fs::path keep_frame(const fs::path& video, double at, const std::string& name) {
    const fs::path kept = fs::path(VELMORA_BUILD_DIR) / "screens" / (name + ".png");
    if (at < 0) return {};
    fs::create_directories(kept.parent_path());
    (void)testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-ss", std::to_string(at), "-i",
                                    video.string(), "-frames:v", "1", kept.string()});
    return kept;
}

// The region road, its pages read through the accessibility bus while it
// records, as a screen reader reads them.
class RegionRecordingRoad : public RecordingRoad {
protected:
    void SetUp() override { start(GetParam(), nlohmann::json::object(), true); }

    std::size_t segments_ = 0;  // video segments started in this session

    // Region selection from the panel; the rectangle drawn (again while the
    // selectors stay: a press before their pages listen is lost) until the
    // frame shows.
    void draw_region(const Box& region) {
        if (!sampler_) sampler_.emplace(holding_);
        ASSERT_TRUE(pick_on_panel("region"));
        ASSERT_TRUE(eventually([&] { return shown(x(), "Выделите область").size() == 2; }, 30s)) << log_text();
        ASSERT_TRUE(eventually(
                [&] {
                    drag(x(), region.x, region.y, region.x + region.w, region.y + region.h);
                    release(x());
                    return eventually([&] { return !shown(x(), "Область записи").empty(); }, 5s);
                },
                60s))
                << log_text();
    }

    void wait_segment() {
        ++segments_;
        ASSERT_EQ(wait_logged(kSegmentStarted, segments_).size(), segments_) << log_text();
    }

    // The pill dragged by its left end to (to_x, to_y), held until the frame
    // has followed it (the product reads the buttons when it gets the move)
    // and let go; the region that should follow it.
    Box drag_pill(const Box& region, const Box& monitor, int to_x, int to_y) {
        const auto pills = shown(x(), "Созвон");
        const auto frames = shown(x(), "Область записи");
        if (pills.empty() || frames.empty()) {
            ADD_FAILURE() << "no pill or no frame";
            return region;
        }
        const Box before = x().box(pills.back());
        holding_ = true;
        drag(x(), before.x + 30, before.y + before.h / 2, to_x, to_y);
        // A busy program follows the pointer late: the pill and the frame
        // agree on the way too, so the drag has ended once the pill has left
        // its place and kept the new one for half a second.
        Box held, moved, last;
        int still = 0;
        const bool followed_there = eventually(
                [&] {
                    held = x().box(pills.back());
                    still = held == last ? still + 1 : 0;
                    last = held;
                    moved = followed(region, held.x - before.x, held.y - before.y, monitor);
                    return held != before && still >= 10 && guitest::framed_region(x().box(frames.back())) == moved;
                },
                20s);
        release(x());
        released_at_ = std::chrono::steady_clock::now();
        EXPECT_TRUE(followed_there) << "the pill went from " << before << " to " << held << ", the frame is at "
                                    << x().box(frames.back()) << "\n"
                                    << log_text();
        // The sampler sees the let-go before the samples count again.
        std::this_thread::sleep_for(100ms);
        holding_ = false;
        return moved;
    }

    // The pill dragged by (dx, dy) from where it stands, let go; the region
    // that follows it.
    Box drag_by(const Box& region, const Box& monitor, int dx, int dy) {
        const auto pills = shown(x(), "Созвон");
        if (pills.empty()) {
            ADD_FAILURE() << "no pill";
            return region;
        }
        // Beside a new place that overlaps the old one the pill is cut out of
        // the old place's grab while it is dragged: it is taken at its left
        // end once it is drawn there.
        Box pill;
        const bool drawn = eventually(
                [&] {
                    pill = x().box(pills.back());
                    const auto parts = x().bounding_shape(pills.back());
                    return std::any_of(parts.begin(), parts.end(), [&](const Box& r) {
                        return r.x <= 30 && 30 < r.x + r.w && r.y <= pill.h / 2 && pill.h / 2 < r.y + r.h;
                    });
                },
                20s);
        EXPECT_TRUE(drawn) << "the pill " << pill << " is not drawn at its left end\n" << log_text();
        const Box moved = drag_pill(region, monitor, pill.x + 30 + dx, pill.y + pill.h / 2 + dy);
        EXPECT_NE(moved, region);
        return moved;
    }

    // The region moved there is stored and a new segment films it.
    void expect_filmed_at(const Box& moved, const Box& monitor) {
        EXPECT_EQ(wait_logged(moved_text(moved), 1).size(), 1u) << moved << log_text();
        wait_segment();
        EXPECT_NE(testsupport::log_entries_starting("INFO запись области " + place_text(moved, monitor)).size(), 0u)
                << log_text();
    }

    // The pill dragged by (dx, dy) from where it stands: the region follows
    // it and a new segment films the new place; that place.
    Box move_by(const Box& region, const Box& monitor, int dx, int dy) {
        const Box moved = drag_by(region, monitor, dx, dy);
        expect_filmed_at(moved, monitor);
        EXPECT_TRUE(frame_drawn_whole(monitor));
        return moved;
    }

    // The frame's line is on the screen all round (but where the pill lies
    // over it) once the old place's capture has ended and the line is no
    // longer cut out of that grab: what a shape gives back is drawn again.
    testing::AssertionResult frame_drawn_whole(const Box& monitor) {
        constexpr std::uint32_t kRecordingLine = 0xff6b6b;
        constexpr int kLine = 3;
        Box frame;
        std::size_t missing = 0;
        const bool whole = eventually(
                [&] {
                    const auto frames = shown(x(), "Область записи");
                    const auto pills = shown(x(), "Созвон");
                    if (frames.empty()) return false;
                    frame = x().box(frames.back());
                    const auto pill = pills.empty() ? std::nullopt : std::optional(x().box(pills.back()));
                    missing = 0;
                    for (const Box& edge : {Box{frame.x, frame.y, frame.w, kLine},
                                            Box{frame.x, frame.y + frame.h - kLine, frame.w, kLine},
                                            Box{frame.x, frame.y, kLine, frame.h},
                                            Box{frame.x + frame.w - kLine, frame.y, kLine, frame.h}})
                        missing += x().pixels_unlike(edge, kRecordingLine, 8, pill);
                    return missing == 0;
                },
                20s);
        if (whole) return testing::AssertionSuccess();
        const fs::path shot = fs::path(VELMORA_BUILD_DIR) / "screens" /
                              ("road_frame_cut_" + guitest::road_setting_name(GetParam()) + ".png");
        fs::create_directories(shot.parent_path());
        guitest::take_picture(shot, 0ms, monitor);
        return testing::AssertionFailure()
               << missing << " pixels of the frame's line at " << frame << " are not drawn on the screen: " << shot;
    }

    // A short region recording on the left monitor, the pill beside it as a
    // bar below it: dragged once the row's way, and its stop clicked once
    // half a second after the release, as a user stops at once: the stop
    // takes it. The stop turns the pill into its bigger card while the last
    // frames are grabbed: none of them shows it, and no frame stands longer
    // than two frame times, the move included.
    void stop_soon_after_a_drag() {
        // Each row drags another way: left, up and left, straight up (the
        // pill over the old place's grab at its release), down and right.
        struct LastDrag {
            int dx, dy;
        };
        const auto& setting = GetParam();
        const bool pulse = setting.server == testsupport::SoundServerKind::PulseAudio;
        const LastDrag last = setting.composited ? (pulse ? LastDrag{-150, -100} : LastDrag{150, 100})
                                                 : (pulse ? LastDrag{-150, 0} : LastDrag{0, -150});
        SCOPED_TRACE(testing::Message() << "the pill dragged by (" << last.dx << "," << last.dy << ")");
        const auto began = std::chrono::steady_clock::now();
        const Box region{600, 150, 400, 300};
        ASSERT_NO_FATAL_FAILURE(draw_region(region));
        ASSERT_NO_FATAL_FAILURE(wait_segment());
        const std::size_t first_segment = segments_;
        // Where the stop stands on the pill, from its right edge: the bar keeps its size through the drag.
        const auto stop = pages().element("push button", "Остановить", 30s);
        ASSERT_TRUE(stop) << pages().everything();
        const auto pills = shown(x(), "Созвон");
        ASSERT_FALSE(pills.empty());
        const Box bar = x().box(pills.back());
        const int stop_from_right = bar.x + bar.w - (stop->x + stop->w / 2),
                  stop_from_top = stop->y + stop->h / 2 - bar.y;
        const Box moved = drag_by(region, kLeft, last.dx, last.dy);
        std::this_thread::sleep_until(released_at_ + 500ms);
        const Box pill = x().box(pills.back());
        x().click(pill.x + pill.w - stop_from_right, pill.y + stop_from_top);
        EXPECT_EQ(wait_logged(moved_text(moved), 1).size(), 1u) << moved << log_text();
        // Until the last place's capture has ended, nothing the pill draws
        // lies on it, whatever size and place the stop gives it. The place is
        // read before the capture is asked after, so it was read while the
        // capture ran.
        std::optional<Box> drawn_over;
        std::size_t looks = 0;
        const bool ended = eventually_soon(
                [&] {
                    const auto pills = shown(x(), "Созвон");
                    std::optional<Box> over;
                    if (!pills.empty()) {
                        const Box pill = x().box(pills.back());
                        for (const Box& part : x().bounding_shape(pills.back()))
                            if (const Box on_screen{pill.x + part.x, pill.y + part.y, part.w, part.h};
                                guitest::overlap(on_screen, moved))
                                over = on_screen;
                    }
                    const bool still = grabbing(moved);
                    if (still && over && !drawn_over) drawn_over = over;
                    looks += still ? 1 : 0;
                    return !still;
                },
                30s);
        EXPECT_TRUE(ended) << "the capture of " << moved << " did not end\n" << log_text();
        EXPECT_FALSE(drawn_over) << "the pill draws " << *drawn_over << " on " << moved
                                 << " while it is still grabbed, after the stop (" << looks << " looks)";
        const auto entry = finished(1);
        ASSERT_TRUE(entry.is_object()) << "the stop clicked at " << pill << " did not stop the recording\n"
                                       << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_video(entry, {400, 300}, false));
        // The new place may be filmed before the stop or not at all.
        segments_ = testsupport::log_entries_starting(kSegmentStarted).size();
        EXPECT_EQ(entry["video_segments"].size(), segments_ - first_segment + 1) << entry.dump();
        const fs::path video = entry["video"].get<std::string>();
        const auto longest = guitest::longest_frame_step(guitest::frame_times(video), {});
        ASSERT_TRUE(longest) << video;
        std::printf("longest frame step of the short recording %.3f s at %.3f s\n", longest->step, longest->at);
        EXPECT_LE(longest->step, kHoleBound) << "a hole at " << longest->at << " s\n" << entry.dump();
        const auto filmed = guitest::overlays_filmed(video);
        EXPECT_EQ(filmed.last_frames_filmed, 0u)
                << "the last frames show the pill or the frame, the last at " << filmed.last_filmed_at
                << " s: " << keep_frame(video, filmed.last_filmed_at, "road_filmed_at_stop");
        EXPECT_EQ(filmed.pill + filmed.frame_line, 0u) << "ours filmed from " << filmed.first_pill_at << " s";
        std::printf("the recording stopped after a drag took %.1f s, its capture ran %zu looks past the stop\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), looks);
    }

    // Samples with both the pill and the frame shown, taken while no
    // button held the pill: the pill is outside the framed region in each.
    void expect_pill_beside_region() {
        std::size_t seen = 0;
        for (const auto& s : sampler_->samples()) {
            if (!s.pill || !s.frame || s.holding) continue;
            ++seen;
            const Box region = guitest::framed_region(*s.frame);
            ASSERT_FALSE(guitest::overlap(*s.pill, region)) << "the pill " << *s.pill << " covers " << region;
        }
        EXPECT_GT(seen, 100u);
    }

    // Whether the product's pages show `part` within 30 s.
    testing::AssertionResult pages_show(const std::string& part) {
        if (pages().shows(part, 30s)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no «" << part << "» on the pages:\n" << pages().everything();
    }

    // The pill's element of that role and name, inside the shown pill.
    testing::AssertionResult on_pill(const std::string& role, const std::string& name) {
        const auto where = pages().element(role, name, 30s);
        if (!where)
            return testing::AssertionFailure() << "no " << role << " «" << name << "»\n" << pages().everything();
        const auto pills = shown(x(), "Созвон");
        if (pills.empty()) return testing::AssertionFailure() << "no pill";
        const Box pill = x().box(pills.back());
        const Box& b = *where;
        if (b.x < pill.x || b.y < pill.y || b.x + b.w > pill.x + pill.w || b.y + b.h > pill.y + pill.h)
            return testing::AssertionFailure()
                   << role << " «" << name << "» at " << b << " is not on the pill " << pill;
        return testing::AssertionSuccess();
    }

    std::atomic<bool> holding_{false};
    std::chrono::steady_clock::time_point released_at_;  // the last drag's release
    std::optional<guitest::OverlaySampler> sampler_;
};

// A short recording stopped soon after a drag of its pill comes first. Then
// one recording of a region on the right monitor carries the whole road. A
// patch over the region turns light a moment after the countdown's end is
// logged: the video begins at that end, so its first frames show the patch
// dark and the change comes that moment into it, not after ffmpeg's
// start-up. The pill is dragged up and left, down and right, straight up and
// towards the corner of the desktop that no monitor shows (the region stays
// whole on its monitor, the pill beside it): the frame follows each drag and
// a new segment films each place, the old place filmed on until then. Then
// the monitor is turned off: the capture is lost, the pill says the region's
// monitor is gone and where it films now, and the region goes whole onto
// the monitor that is left, where a new segment films it within a second;
// the frame shows there with the pill beside it once it is filmed, never
// before. Dragging the pill there films the next place (and the compositor,
// where there is one, ends after: the region stays as it is). In the video:
// no frame shows the frame's line or the pill, and no frame stands longer
// than two frame times but the one at the lost monitor. After the stop the
// result card is drawn, not a blank box, and says how much picture was kept
// against the sound when they differ by more than a second.
TEST_P(RegionRecordingRoad, ARegionFollowsThePillEveryWayUnfilmedAndGoesOnWhenItsMonitorGoes) {
    ASSERT_NO_FATAL_FAILURE(stop_soon_after_a_drag());
    const std::size_t earlier_segments = segments_;
    const Box region{2100, 200, 400, 300};
    const std::size_t countdowns = testsupport::log_entries_starting("INFO запись: отсчёт закончен").size();
    ASSERT_NO_FATAL_FAILURE(draw_region(region));
    double changed_after = 0;  // seconds from the end seen to the change
    {
        guitest::Patch patch(x(), region, kDarkPatch);
        std::chrono::steady_clock::time_point seen;
        ASSERT_TRUE(eventually_soon([&] {
            seen = std::chrono::steady_clock::now();
            return testsupport::log_entries_starting("INFO запись: отсчёт закончен").size() > countdowns;
        })) << log_text();
        std::this_thread::sleep_until(seen + 200ms);
        patch.paint(kLightPatch);
        changed_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - seen).count();
        ASSERT_NO_FATAL_FAILURE(wait_segment());
        EXPECT_TRUE(on_pill("push button", "Остановить"));
        std::this_thread::sleep_for(1s);
    }

    // Each way the pill crosses the old place on: up and left, down and
    // right, straight up (the frame follows by the distance the pill
    // travelled, kept on the monitor; drag_pill checks that).
    Box at = region;
    for (const auto& [dx, dy] : {std::pair{-150, -120}, std::pair{250, 200}, std::pair{0, -180}}) {
        SCOPED_TRACE(testing::Message() << "the pill dragged by (" << dx << "," << dy << ")");
        at = move_by(at, kRight, dx, dy);
        std::this_thread::sleep_for(1s);
    }
    // Past the desktop's corner (the pointer stops there). On a busy desktop
    // the pill can travel a few pixels less than the pointer, so the region
    // may stop short of the monitor's edge, never past it.
    const Box cornered = move_by(at, kRight, 1400, 1100);
    EXPECT_GT(cornered.x, at.x) << cornered;
    EXPECT_LE(cornered.x + cornered.w, kRight.x + kRight.w) << cornered;
    EXPECT_LE(cornered.y + cornered.h, kRight.y + kRight.h) << cornered;
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "screens";
    fs::create_directories(shots);
    guitest::take_picture(shots / ("road_cornered_" + guitest::road_setting_name(GetParam()) + ".png"), 500ms, kRight);
    std::this_thread::sleep_for(1s);

    const auto off = testsupport::run_process({"/usr/bin/xrandr", "--output", "DUMMY1", "--off"});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    ASSERT_EQ(wait_logged("INFO запись области: экрана области больше нет — область перенесена: (", 1).size(), 1u)
            << log_text();
    EXPECT_TRUE(pages_show("Экрана с этой областью больше нет\u00a0— снимаю её на основном экране 1920×1080."));
    const auto inside_left = [](const Box& b) {
        return b.x >= kLeft.x && b.y >= kLeft.y && b.x + b.w <= kLeft.x + kLeft.w && b.y + b.h <= kLeft.y + kLeft.h;
    };
    ASSERT_NO_FATAL_FAILURE(wait_segment());
    const std::size_t gone_segment = segments_;
    Box frame, pill;
    // The pill beside the frame at its warning size, both on the monitor left.
    const bool placed = eventually(
            [&] {
                const auto frames = shown(x(), "Область записи");
                const auto pills = shown(x(), "Созвон");
                if (frames.empty() || pills.empty()) return false;
                frame = x().box(frames.back());
                pill = x().box(pills.back());
                return inside_left(guitest::framed_region(frame)) && inside_left(pill) && pill.w == 380 &&
                       pill.h == 104;
            },
            20s);
    ASSERT_TRUE(placed) << "frame " << frame << ", pill " << pill << "\n" << log_text();
    const Box kept = guitest::framed_region(frame);
    EXPECT_EQ(std::pair(kept.w, kept.h), std::pair(region.w, region.h));
    EXPECT_NE(testsupport::log_entries_starting("INFO запись области " + place_text(kept, kLeft)).size(), 0u)
            << "the new segment does not film the framed place\n"
            << log_text();
    std::this_thread::sleep_for(1s);
    (void)move_by(kept, kLeft, -200, -100);
    if (composited()) {
        std::this_thread::sleep_for(500ms);
        end_compositor();
    }
    std::this_thread::sleep_for(2s);
    press_hot_key();
    const auto entry = finished(2);
    ASSERT_NO_FATAL_FAILURE(expect_video(entry, {400, 300}, false));
    const auto& segments = entry["video_segments"];
    ASSERT_EQ(segments.size(), segments_ - earlier_segments) << entry.dump();
    const fs::path video = entry["video"].get<std::string>();
    // The result card, while it shows: drawn, not a blank white box, with the
    // picture kept.
    Box card;
    ASSERT_TRUE(eventually(
            [&] {
                const auto pills = shown(x(), "Созвон");
                if (pills.empty()) return false;
                card = x().box(pills.back());
                return card.w == 380 && card.h == 110;
            },
            20s))
            << "the pill is " << card << "\n"
            << log_text();
    // Its text read first, as it stands: the card goes by itself, and a busy
    // machine reads the pages slowly.
    std::string page;
    ASSERT_TRUE(eventually(
            [&] {
                page = pages().everything();
                return page.find("Видео в папке записей") != std::string::npos;
            },
            30s))
            << page;
    const fs::path shot = shots / ("road_lost_monitor_card_" + guitest::road_setting_name(GetParam()) + ".png");
    guitest::take_picture(shot, 1500ms, card);
    EXPECT_LT(guitest::mean_luma(shot), 200) << "a blank card: " << shot;
    end_load();
    // The card says how much picture was kept against the sound when the
    // picture fell short of it by more than its rounding.
    double picture = 0;
    for (const auto& segment : segments)
        if (segment["video_ms"].is_number()) picture += segment["video_ms"].get<double>() / 1000;
    const double sound = entry.value("duration_sec", 0.0);
    std::smatch said;
    if (std::regex_search(page, said, std::regex("Картинка(?:\u00a0| )— (\\d+) с из (\\d+) с"))) {
        EXPECT_NEAR(std::stod(said[1]), picture, 1.0) << page;
        EXPECT_NEAR(std::stod(said[2]), sound, 1.0) << page;
    } else {
        EXPECT_LE(sound - picture, 1.5) << "the card does not say that the picture is short: " << page;
    }

    const auto frames = guitest::timed_lumas(video);
    const auto light = std::find_if(frames.begin(), frames.end(),
                                    [](const guitest::TimedLuma& frame) { return frame.luma > kPatchMiddle; });
    ASSERT_NE(light, frames.end()) << "the patch never turned light in the video";
    // A frame is shown at the time it was taken since the video's start: the
    // change no later than the end was seen (by a frame), and not long
    // before it (the countdown is cut).
    EXPECT_GE(light - frames.begin(), 1) << "the video began after the change";
    EXPECT_GE(light->at, changed_after - 2.0 / 30)
            << "the video began " << changed_after - light->at << " s after the countdown's end was seen";
    EXPECT_LE(light->at, changed_after + 0.5)
            << "the video began " << light->at - changed_after << " s before the countdown's end was seen";

    // The picture goes on through each move: the old place is filmed until
    // the new one's first frame. Frames keep the times they were taken at.
    const auto times = guitest::frame_times(video);
    const double gone_at = segments[gone_segment - earlier_segments - 1]["at_ms"].get<double>() / 1000;
    const auto longest = guitest::longest_frame_step(times, {gone_at});
    ASSERT_TRUE(longest) << video;
    const double gone_step = guitest::frame_step_at(times, gone_at);
    std::printf("longest frame step %.3f s at %.3f s; %.3f s at the lost monitor (%.3f s)\n", longest->step,
                longest->at, gone_step, gone_at);
    // No hole of more than two frame times, quiet or beside a load.
    EXPECT_LE(longest->step, kHoleBound) << "a hole at " << longest->at << " s\n" << entry.dump();
    // The region films on the monitor left within a second of the loss,
    // quiet or beside a load.
    EXPECT_LE(gone_step, 1.0) << "the lost monitor's region filmed on " << gone_step << " s later\n"
                              << entry.dump() << "\n"
                              << log_text();
    // Nothing of ours in the picture, wherever the pill was dragged.
    const auto filmed = guitest::overlays_filmed(video);
    EXPECT_EQ(filmed.frame_line, 0u) << "the region frame is filmed from " << filmed.first_line_at << " s in " << video
                                     << ": " << keep_frame(video, filmed.first_line_at, "road_filmed_line");
    EXPECT_EQ(filmed.pill, 0u) << "the pill is filmed from " << filmed.first_pill_at << " s in " << video << ": "
                               << keep_frame(video, filmed.first_pill_at, "road_filmed_pill");
    expect_pill_beside_region();
    // Its log names a screen recording, never a call: no line of a call's,
    // and no job queued for one.
    const std::regex of_a_call("^[A-Z]+ (.*\\()?созвон");
    for (const auto& line : testsupport::log_entries()) EXPECT_FALSE(std::regex_search(line, of_a_call)) << line;
}

// Every pair of the desktops, the servers and the load, in four rows.
INSTANTIATE_TEST_SUITE_P(Settings, RegionRecordingRoad, guitest::kPairwiseRoadSettings,
                         guitest::road_setting_name<guitest::RoadSetting>);

class TargetRecordingRoad : public RecordingRoad {
protected:
    // A pick from the panel: the picker over every monitor, a click at
    // (px, py) (again while the pickers stay) until they go; then the
    // recording's `nth` video segment of the session starts.
    void pick_at(const std::string& target, int px, int py, std::size_t nth = 1) {
        ASSERT_TRUE(pick_on_panel(target));
        ASSERT_TRUE(eventually([&] { return shown(x(), "Выбор для записи").size() == 2; }, 30s)) << log_text();
        x().move(px - 10, py - 10);
        // The windows to pick from show under the picker's dim, with or
        // without a compositor: a picker that cannot see through shows the
        // desktop's picture, not black.
        const fs::path seen = fs::path(VELMORA_BUILD_DIR) / "screens" /
                              ("road_picker_" + guitest::road_setting_name(GetParam()) + ".png");
        fs::create_directories(seen.parent_path());
        double luma = -1;
        EXPECT_TRUE(eventually(
                [&] {
                    guitest::take_picture(seen, 0ms, Box{100, 600, 400, 300});
                    return (luma = guitest::mean_luma(seen)) > kDimmedDesk;
                },
                15s))
                << "the left monitor under the picker has luma " << luma << ": " << seen;
        ASSERT_TRUE(eventually(
                [&] {
                    x().click(px, py);
                    return eventually([&] { return shown(x(), "Выбор для записи").empty(); }, 5s);
                },
                60s))
                << log_text();
        ASSERT_EQ(wait_logged(kSegmentStarted, nth).size(), nth) << log_text();
    }
};

// Where each beat begins in a sound track: the first sample of a click (a
// 4 kHz tone, whose step from the sample before is large in most of its
// samples; the desktop's steady tones under it change far less, and a
// glitch in them steps far in a sample or two) a quarter of a second or
// more after the click before.
std::vector<double> click_onsets(const std::vector<float>& sound, unsigned rate) {
    const auto steps = [&](std::size_t i) { return std::fabs(sound[i] - sound[i - 1]) > 0.2f; };
    const auto tone_from = [&](std::size_t i) {
        std::size_t count = 0;
        for (std::size_t j = i; j < std::min(sound.size(), i + rate / 200); ++j) count += steps(j) ? 1 : 0;
        return count >= rate / 1000;
    };
    std::vector<double> onsets;
    std::optional<std::size_t> last_tone;
    for (std::size_t i = 1; i < sound.size(); ++i) {
        if (!steps(i) || !tone_from(i)) continue;
        if (!last_tone || i - *last_tone >= rate / 4) onsets.push_back(static_cast<double>(i) / rate);
        last_tone = i;
    }
    return onsets;
}

// Where each white flash begins in the picture (not one it began with).
std::vector<double> flash_onsets(const std::vector<guitest::TimedLuma>& frames) {
    std::vector<double> onsets;
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].luma > 170 && frames[i - 1].luma <= 170) onsets.push_back(frames[i].at);
    return onsets;
}

// How much later than heard the window drew each beat's flash, in seconds,
// from its "beat HEARD DRAWN" lines; and when each was heard.
struct Beats {
    std::vector<double> heard, drawn_after;
};

Beats read_beats(const fs::path& beats) {
    Beats read;
    std::istringstream lines(testsupport::read_text(beats));
    for (std::string word; lines >> word;) {
        long long heard = 0, drawn = 0;
        if (word != "beat" || !(lines >> heard >> drawn)) continue;
        read.heard.push_back(heard / 1e6);
        read.drawn_after.push_back((drawn - heard) / 1e6);
    }
    return read;
}

// The beat each click is, by index (none for a click whose beat the window
// did not draw before it closed): the shift between the two lists that keeps
// the clock's and the video's times of their pairs closest together (the
// beats are a second apart, far more than either's spread).
std::vector<std::optional<std::size_t>> beats_of_clicks(const std::vector<double>& clicks,
                                                        const std::vector<double>& heard) {
    const auto paired = [&](long shift, std::size_t i) -> std::optional<std::size_t> {
        const long beat = static_cast<long>(i) + shift;
        if (beat < 0 || beat >= static_cast<long>(heard.size())) return std::nullopt;
        return static_cast<std::size_t>(beat);
    };
    const std::size_t enough = clicks.size() < 2 ? clicks.size() : clicks.size() - 1;
    std::vector<std::optional<std::size_t>> best(clicks.size());
    double best_spread = 1e9;
    for (long shift = -static_cast<long>(clicks.size()); shift <= static_cast<long>(heard.size()); ++shift) {
        double low = 1e9, high = -1e9;
        std::size_t pairs = 0;
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            const auto beat = paired(shift, i);
            if (!beat) continue;
            ++pairs;
            low = std::min(low, heard[*beat] - clicks[i]);
            high = std::max(high, heard[*beat] - clicks[i]);
        }
        if (pairs < enough || high - low >= best_spread) continue;
        best_spread = high - low;
        for (std::size_t i = 0; i < clicks.size(); ++i) best[i] = paired(shift, i);
    }
    return best;
}

// The flashes of a beating window come in its video with their clicks: for
// each pair, the flash's time less the click's, less how much later the
// window drew it than the click was heard, less half a frame (a flash waits
// for the next grab, up to a frame), is within one frame time of the
// capture's frame rate, give or take the 15 ms the sound's own dates are
// good to. When it drew is known only between the click heard and the date
// it wrote once X had the frame, which a loaded window can write late: the
// picture counts as ahead only if it is ahead even for a flash drawn at
// once, and as behind if it is behind even for one drawn at that date. The
// figures are printed.
void expect_flashes_with_clicks(const fs::path& video, const fs::path& beats_log) {
    // Frames keep their grab times to a 90 kHz tick, so the rate ffprobe
    // guesses from them is no frame time: the capture's rate is.
    const double frame = 1.0 / screenrec::kCaptureFps;
    const auto flashes = flash_onsets(guitest::timed_lumas(video));
    const auto clicks = click_onsets(guitest::sound_samples(video, 48000), 48000);
    const Beats beats = read_beats(beats_log);
    const auto beat_of = beats_of_clicks(clicks, beats.heard);
    std::ostringstream seen;
    seen << "flashes at";
    for (const double f : flashes) seen << " " << f;
    seen << " s, clicks at";
    for (const double c : clicks) seen << " " << c;
    seen << " s; the picture behind the sound, ms:";
    std::vector<double> behind, drawn_at_once;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        const double c = clicks[i];
        const auto flash = std::find_if(flashes.begin(), flashes.end(), [c](double f) { return f > c - 0.3; });
        if (!beat_of[i] || flash == flashes.end() || *flash > c + 0.3) continue;
        drawn_at_once.push_back(*flash - c - frame / 2);
        behind.push_back(drawn_at_once.back() - beats.drawn_after[*beat_of[i]]);
        seen << " " << std::lround(behind.back() * 1000);
    }
    ASSERT_GE(behind.size(), 4u) << seen.str() << "\n" << testsupport::read_text(beats_log);
    std::vector<double> sorted = behind;
    std::sort(sorted.begin(), sorted.end());
    const double earliest = *std::min_element(drawn_at_once.begin(), drawn_at_once.end()), latest = sorted.back();
    seen << "; median " << std::lround(sorted[sorted.size() / 2] * 1000) << " ms, drawn at once at least "
         << std::lround(earliest * 1000) << " ms, one frame " << std::lround(frame * 1000) << " ms";
    std::printf("%s\n", seen.str().c_str());
    constexpr double kSoundDates = 0.015;
    EXPECT_GE(earliest, -frame - kSoundDates) << "the picture runs ahead of the sound: " << seen.str();
    EXPECT_LE(latest, frame + kSoundDates) << "the sound runs ahead of the picture: " << seen.str();
}

// A window on the right monitor recorded (its inside, with even sides): it
// beats, a click of its own sound and a white flash when the click is
// heard, and in the video each flash comes with its click. It closes
// mid-recording: the recording ends by itself and keeps what it filmed.
TEST_P(TargetRecordingRoad, AWindowsFlashesComeWithItsClicksAndItsClosingEndsTheRecording) {
    const auto beats = env.root() / "beat.log";
    std::optional<guitest::Background> beat;
    beat.emplace(std::vector<std::string>{VELMORA_TEST_WINDOW, "Такт", "400", "300", "at", "2100", "100", "beat"},
                 env.root(), beats);
    ASSERT_TRUE(eventually([&] { return x().find("Такт") != 0; }, 20s));
    const Box inside = x().box(x().find("Такт"));
    ASSERT_NO_FATAL_FAILURE(pick_at("window", 2300, 250));
    // Time for more than a second of picture on a busy machine, and five beats.
    std::this_thread::sleep_for(6s);
    beat.reset();
    EXPECT_EQ(wait_logged("INFO запись экрана: записываемое окно закрыто — запись закончена", 1).size(), 1u)
            << log_text();
    const auto entry = finished(1);
    end_load();
    ASSERT_NO_FATAL_FAILURE(expect_video(entry, {inside.w / 2 * 2, inside.h / 2 * 2}));
    EXPECT_EQ(entry["video_segments"].size(), 1u) << entry.dump();
    expect_flashes_with_clicks(entry["video"].get<std::string>(), beats);
}

using MonitorRecordingRoad = TargetRecordingRoad;

// The left monitor recorded and stopped with the hot key; then the right
// one, unplugged mid-recording: the capture is lost, its restart finds the
// monitor gone and says so, the sound goes on to the stop, and the picture
// filmed before is kept.
TEST_P(MonitorRecordingRoad, MonitorsAreRecordedAndOneUnpluggedMidRecordingKeepsWhatWasFilmed) {
    ASSERT_NO_FATAL_FAILURE(pick_at("screen", 500, 500));
    // A whole monitor is grabbed slower than a region on a busy machine: time
    // for more than a second of picture.
    std::this_thread::sleep_for(4s);
    press_hot_key();
    const auto left = finished(1);
    ASSERT_NO_FATAL_FAILURE(expect_video(left, {1920, 1080}));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: монитор 1920×1080 (основной)").size(), 1u);

    ASSERT_NO_FATAL_FAILURE(pick_at("screen", 2500, 500, 2));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: монитор 1280×1024, выход 1").size(), 1u)
            << log_text();
    std::this_thread::sleep_for(4s);
    const auto off = testsupport::run_process({"/usr/bin/xrandr", "--output", "DUMMY1", "--off"});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(wait_logged("WARN запись экрана: новый отрезок видео не пошёл: Этого экрана больше нет. Выберите "
                          "экран заново.",
                          1)
                      .size(),
              1u)
            << log_text();
    press_hot_key();
    const auto entry = finished(2);
    ASSERT_NO_FATAL_FAILURE(expect_video(entry, {1280, 1024}, false));
    EXPECT_EQ(entry["video_segments"].size(), 1u) << entry.dump();
    const auto ends = guitest::stream_ends(entry["video"].get<std::string>());
    for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_GT(ends[i], ends[0]) << "the sound went on, track " << i;
}

// The picture's time against the sound's is checked to one frame, and a
// monitor is lost, on each pair of desktop, server and load, whose late
// grabs must keep the times they were taken at.
INSTANTIATE_TEST_SUITE_P(Settings, TargetRecordingRoad, guitest::kPairwiseRoadSettings,
                         guitest::road_setting_name<guitest::RoadSetting>);
INSTANTIATE_TEST_SUITE_P(Settings, MonitorRecordingRoad, guitest::kPairwiseRoadSettings,
                         guitest::road_setting_name<guitest::RoadSetting>);

using SessionEndRecordingRoad = TargetRecordingRoad;

// How long a video's decoded picture lasts: frames keep the times they were
// taken at, so a busy machine's video has fewer of them for its length.
double picture_seconds(const fs::path& video) {
    const auto frames = guitest::timed_lumas(video);
    return frames.empty() ? 0 : frames.back().at + 1.0 / screenrec::kCaptureFps;
}

// The signals of a session's end a row sends in turn, each signal once:
// logout's beside the busy machine, where the session manager's wait is
// tightest, a closed terminal's and Ctrl+C's on the quiet one.
std::vector<std::pair<int, const char*>> session_end_signals(const guitest::RoadSetting& setting) {
    if (setting.loaded) return {{SIGTERM, "SIGTERM"}};
    return {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
}

// The session ends under a screen recording, by each signal in turn: the
// road closes the video and ends well inside the session manager's wait,
// leaving the entry in progress with its picture playable; the next start
// (which the next signal ends in its turn) assembles the video.
TEST_P(SessionEndRecordingRoad, EachSignalClosesTheVideoAndTheNextStartAssemblesIt) {
    for (const auto& [signal, name] : session_end_signals(GetParam())) {
        SCOPED_TRACE(name);
        const std::size_t round = testsupport::log_entries_starting("INFO выход: SIG").size() + 1;
        ASSERT_NO_FATAL_FAILURE(pick_at("screen", 500, 500, round));
        std::this_thread::sleep_for(3s);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(product().pid(), signal), 0);
        EXPECT_EQ(product().wait(app::kSessionEndLimit), 0) << log_text();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, app::kSessionEndLimit);
        std::printf("%s: the road took %.2f s\n", name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        const auto left = app::interrupted_entries(history::list_entries()).in_progress;
        ASSERT_EQ(left.size(), 1u) << log_text();
        const fs::path sound = left[0]["file"].get<std::string>();
        const auto segment = screenrec::video_segment_path(sound, 1);
        EXPECT_GE(picture_seconds(segment), 1.0) << "a second of picture, playable: " << segment;

        start_product();
        EXPECT_EQ(wait_logged("INFO запись экрана: ролик оборванной записи собран", round).size(), round) << log_text();
        ASSERT_TRUE(eventually([&] { return app::interrupted_entries(history::list_entries()).in_progress.empty(); }))
                << log_text();
        const auto entry = history::find_file_entry(sound.string()).value_or(nlohmann::json());
        ASSERT_TRUE(entry.contains("video")) << entry.dump();
        EXPECT_GE(picture_seconds(entry["video"].get<std::string>()), 1.0) << entry.dump();
    }
}

// The plain desktop only, on each server: the road does not depend on
// compositing. The rows share the signals out (session_end_signals).
INSTANTIATE_TEST_SUITE_P(Settings, SessionEndRecordingRoad,
                         testing::Values(guitest::RoadSetting{false, testsupport::SoundServerKind::PulseAudio, false},
                                         guitest::RoadSetting{false, testsupport::SoundServerKind::PipeWire, true}),
                         guitest::road_setting_name<guitest::RoadSetting>);

}  // namespace
