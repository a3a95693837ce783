/*
 * Splits the export into consecutive frame ranges that can be encoded separately and joined in
 * order. plan_parts first places the segments on the output frame grid, then grows each part frame
 * by frame until a limit or a webcam change stops it, and last records which stretch of the source
 * each part shows.
 */
#include <map>
#include <set>

#include "video_export/encode.h"

namespace video_export {
namespace {

struct SegmentSpan {
    std::uint64_t src_from_ms, out_start_ms, first_frame, end_frame, src_len_ms, out_len_ms;
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

std::vector<EncodePart> plan_parts(const ExportPlan& plan) {
    const std::uint64_t fps = plan.fps, total = plan.frames;
    std::vector<SegmentSpan> spans;
    std::uint64_t t = 0;
    for (const auto& seg : plan.segments) {
        const auto out = static_cast<std::uint64_t>(seg.out_ms);
        // A frame belongs to the segment playing at its own time, hence the rounding up. At 30 fps
        // a segment over 0 to 50 ms gets frames 0 and 1 (ceil of 1.5 is 2), and the next one
        // starts at frame 2. A segment from 10 to 30 ms covers no frame and is left out, but still
        // moves t on.
        const auto first = ceil_div(fps * t, 1000), end = ceil_div(fps * (t + out), 1000);
        if (end > first)
            spans.push_back({static_cast<std::uint64_t>(seg.from_ms), t, first, end,
                             static_cast<std::uint64_t>(seg.to_ms - seg.from_ms), out});
        t += out;
    }
    std::map<std::uint64_t, std::uint64_t> cost;
    for_each_frame_command(plan, 0, total, [&](std::uint64_t f, const std::string&) { ++cost[f]; });
    std::set<std::uint64_t> cuts;
    for (const auto& run : plan.webcam_runs) {
        cuts.insert(static_cast<std::uint64_t>(run.first));
        cuts.insert(static_cast<std::uint64_t>(run.end));
    }
    const auto cost_of = [&](std::uint64_t f) {
        const auto it = cost.find(f);
        return it == cost.end() ? 0 : it->second;
    };
    // Finds the span holding frame f by walking forward only, so callers must ask with rising
    // frames.
    const auto span_of = [&](std::uint64_t f, std::size_t from) {
        while (from < spans.size() && spans[from].end_frame <= f) ++from;
        return from;
    };

    std::vector<EncodePart> parts;
    std::size_t cursor = 0;
    for (std::uint64_t s = 0; s < total;) {
        std::uint64_t e = s + 1, commands = 0, seen = 1;
        std::size_t span = span_of(s, cursor);
        // A part always has its first frame and ends at 60 seconds, at 3000 commands summed over
        // the later frames, before a ninth segment, or where a webcam run starts or ends.
        while (e < total && e - s < fps * 60) {
            if (commands + cost_of(e) > 3000 || cuts.contains(e)) break;
            const std::size_t next = span_of(e, span);
            if (next != span) {
                if (seen >= 8) break;
                ++seen;
                span = next;
            }
            commands += cost_of(e);
            ++e;
        }
        EncodePart part{{}, s, e - s};
        while (cursor < spans.size() && spans[cursor].first_frame < e) {
            const auto& sp = spans[cursor];
            const auto a = std::max(sp.first_frame, s), b = std::min(sp.end_frame, e);
            if (b > a) {
                // Output time inside the segment, scaled by its speed. A segment of 10000 to 14000
                // ms played in 2000 ms from output 1000 has, at frame 60 of 30 fps, (2000 - 1000)
                // * 2 + 10000 = 12000 ms, stored as 12 seconds.
                const double src = (double(a) * 1000 / fps - double(sp.out_start_ms)) *
                                           (double(sp.src_len_ms) / double(sp.out_len_ms)) +
                                   double(sp.src_from_ms);
                part.pieces.push_back({a, b - a, src / 1000, sp.src_len_ms, sp.out_len_ms});
            }
            // A segment that runs past this part keeps the cursor, so the next part takes the rest
            // of it.
            if (sp.end_frame > e) break;
            ++cursor;
        }
        parts.push_back(std::move(part));
        s = e;
    }
    return parts;
}

}  // namespace video_export
