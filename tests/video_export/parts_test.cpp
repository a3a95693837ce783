// How an export's frames are divided into bounded ffmpeg runs.
#include <gtest/gtest.h>

#include <numeric>

#include "video_export/encode.h"

namespace {

using video_export::EncodePart;
using video_export::ExportPlan;

// The caller passes the frame count by hand, so it has to agree with the segments: twelve of 500
// ms are 6000 ms, which at 20 fps gives 120 frames. Each segment holds its source start, source
// end and length in the export, in milliseconds.
ExportPlan plan_of(std::uint32_t fps, std::uint64_t frames, std::vector<video_export::ExportSegment> segments) {
    ExportPlan plan;
    plan.fps = fps;
    plan.frames = frames;
    plan.segments = std::move(segments);
    plan.content_w = 320;
    plan.content_h = 240;
    return plan;
}

// Ripple slots whose every key from frame 1 on moves, resizes and fades the
// sprite: five commands per slot and frame.
void add_commands_every_frame(ExportPlan& plan, std::size_t commands) {
    video_export::Ripples ripples;
    // Integer division leaves the remainder to the cursor below: 1000 gives 200 slots, 1001 gives
    // 200 slots and a cursor, 3005 gives 601 slots.
    for (std::size_t slot = 0; slot < commands / 5; ++slot) {
        video_export::SpriteTrack track;
        for (std::int64_t f = 0; f < static_cast<std::int64_t>(plan.frames); ++f)
            track.keys.push_back({f, f + 1, f + 1, f % 2 ? 0.5 : 1.0, static_cast<std::uint32_t>(2 + 2 * f)});
        ripples.slots.push_back(track);
    }
    plan.ripples = ripples;
    if (commands % 5 == 0) return;
    video_export::SpriteTrack cursor;
    // Only x changes from key to key, so the cursor adds one command a frame whatever the
    // remainder is. The count is exact for multiples of five and for one more than those.
    for (std::int64_t f = 0; f < static_cast<std::int64_t>(plan.frames); ++f)
        cursor.keys.push_back({f, f + 1, 0, 0, 2});
    plan.cursor = video_export::Sprite{"", cursor};
}

std::vector<std::uint64_t> firsts(const std::vector<EncodePart>& parts) {
    std::vector<std::uint64_t> out;
    for (const auto& p : parts) out.push_back(p.first_frame);
    return out;
}

// Parts must follow one another without gap or overlap, hold at least one frame and add up to the
// whole export. The running sum is both the expected start of the next part and, at the end, the
// total.
void expect_cover(const std::vector<EncodePart>& parts, std::uint64_t frames) {
    std::uint64_t next = 0;
    for (const auto& p : parts) {
        EXPECT_EQ(p.first_frame, next);
        EXPECT_GE(p.frame_count, 1u);
        next += p.frame_count;
    }
    EXPECT_EQ(next, frames);
}

struct Limit {
    const char* name;
    ExportPlan plan;
    std::vector<std::uint64_t> firsts;
};

TEST(PlanParts, EachLimitEndsAPart) {
    std::vector<Limit> cases;
    cases.push_back({"90 s in one segment: 60 s, then 30 s", plan_of(30, 2700, {{0, 90000, 90000}}), {0, 1800}});
    {
        auto plan = plan_of(30, 300, {{0, 10000, 10000}});
        // The end frame of a run is exclusive, so the first ends where the second begins and frame
        // 100 gives one cut, not two. Frames 250 to 299 have no run and form the last part.
        plan.webcam_runs = {{0, 100, true, -1}, {100, 250, false, -1}};
        cases.push_back({"webcam runs cut at their first and end frames", plan, {0, 100, 250}});
    }
    {
        std::vector<video_export::ExportSegment> twelve;
        // At 20 fps each 500 ms segment is 10 frames, so the eighth ends at frame 80 and the other
        // four make the second part.
        for (std::int64_t k = 0; k < 12; ++k) twelve.push_back({k * 1000, k * 1000 + 500, 500});
        cases.push_back({"at most 8 segments", plan_of(20, 120, twelve), {0, 80}});
    }
    {
        auto plan = plan_of(10, 12, {{0, 1200, 1200}});
        // A part's first frame does not count towards the 3000 commands. Three more frames use
        // exactly 3000, hence four frames a part; with 1001 commands a third would reach 3003,
        // hence three.
        add_commands_every_frame(plan, 1000);
        cases.push_back({"1000 commands a frame: the first frame and 3 more", plan, {0, 4, 8}});
    }
    {
        auto plan = plan_of(10, 12, {{0, 1200, 1200}});
        add_commands_every_frame(plan, 1001);
        cases.push_back({"1001 commands a frame: the first frame and 2 more", plan, {0, 3, 6, 9}});
    }
    {
        auto plan = plan_of(10, 4, {{0, 400, 400}});
        add_commands_every_frame(plan, 3005);
        cases.push_back({"over 3000 commands in one frame: a part of its own", plan, {0, 1, 2, 3}});
    }
    {
        auto plan = plan_of(30, 3600, {{0, 120000, 120000}});
        // A zoom ramped over 24 frames every 10 s, in and out.
        plan.camera.push_back({0, 0, 0, 320, 240});
        for (std::uint64_t at = 300; at + 48 < 3600; at += 300)
            for (std::uint32_t k = 1; k <= 48; ++k) {
                // The step climbs to 24 and falls back to 0 at k = 48, where the crop is the full
                // 320×240 again. At step 24 it is 176×144 at 72,48, still centred in the picture.
                const std::uint32_t step = k <= 24 ? k : 48 - k;
                plan.camera.push_back({at + k, 3 * step, 2 * step, 320 - 6 * step, 240 - 4 * step});
            }
        cases.push_back({"zooms split nothing: ceil(frames / (fps × 60)) parts", plan, {0, 1800}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = video_export::plan_parts(c.plan);
        EXPECT_EQ(firsts(parts), c.firsts);
        expect_cover(parts, c.plan.frames);
    }
}

TEST(PlanParts, PiecesStartWhereTheirFramesShowTheSource) {
    // 2000 ms of source played in 1000 ms at 10 fps; two 40 ms segments, of
    // which the second (1040–1080 ms) has no frame of its own; then 1000 ms at
    // normal speed. A webcam cut at frame 5 starts the second part.
    auto plan = plan_of(10, 21, {{3000, 5000, 1000}, {7000, 7040, 40}, {8000, 8040, 40}, {9000, 10000, 1000}});
    plan.webcam_runs = {{0, 5, false, -1}};
    const auto parts = video_export::plan_parts(plan);
    // Asserted rather than expected, because the lines below index the second part.
    ASSERT_EQ(firsts(parts), (std::vector<std::uint64_t>{0, 5}));
    const auto& pieces = parts[1].pieces;
    ASSERT_EQ(pieces.size(), 3u);
    // Frame 5 is 500 ms into the export; at double speed that is 1000 ms of source after 3000, so
    // the piece starts at 4.0 s.
    EXPECT_DOUBLE_EQ(pieces[0].src_start_s, (500.0 * 2 + 3000) / 1000);
    EXPECT_EQ(pieces[0].frame_count, 5u);
    // Pieces count frames from the start of the export, not of their part, which begins at frame
    // 5.
    EXPECT_EQ(pieces[1].first_frame, 10u);
    EXPECT_DOUBLE_EQ(pieces[1].src_start_s, 7.0);
    EXPECT_EQ(pieces[2].first_frame, 11u);
    EXPECT_EQ(pieces[2].frame_count, 10u);
    // Frame 11 shows 1100 ms, which is 20 ms into the last segment, so its piece starts at 9.02 s
    // and not at the segment's own start.
    EXPECT_DOUBLE_EQ(pieces[2].src_start_s, (1100.0 - 1080 + 9000) / 1000);
    expect_cover(parts, 21);
}

}  // namespace
