#include "screenrec/capture_geometry.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "regionframe/frame.h"

namespace screenrec {
namespace {

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// (offset, length) of [start, start + length) inside [edge, edge + size).
std::pair<std::int32_t, std::int32_t> clip(std::int32_t start, std::uint32_t length, std::int32_t edge,
                                           std::uint32_t size) {
    const std::int64_t limit = size;
    const std::int64_t from = std::int64_t{start} - edge;
    const std::int64_t offset = from < 0 ? 0 : std::min(from, limit);
    const std::int64_t end = std::clamp<std::int64_t>(from + length, 0, limit);
    return {saturate(offset), saturate(end - offset)};
}

// x11grab takes a frame only when FFmpeg asks for one, and FFmpeg asks for
// none while it sets itself up after the frames it probed the input with:
// each segment's picture stood still for a tenth of a second or more about
// half a second in. So it probes the one frame it must read, and that frame,
// taken before the stall, is left out (capture_filter_chain).
// With one input FFmpeg also reads it between its other work, and sets the
// encoder up after the first frame kept: short of CPU the second frame came
// up to 0.15 s late, a hole at every new segment's start. A second input,
// silence nothing maps ("-an"), makes it read each input on a thread of its
// own, so the screen is taken on time meanwhile.
std::vector<std::string> x11grab_input(std::vector<std::string> where, const std::string& display) {
    std::vector<std::string> args = {"-f", "x11grab", "-framerate", std::to_string(kCaptureFps)};
    args.insert(args.end(), {"-draw_mouse", "0", "-probesize", "32", "-analyzeduration", "0", "-fpsprobesize", "0"});
    args.insert(args.end(), where.begin(), where.end());
    args.insert(args.end(), {"-i", display, "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono"});
    return args;
}

}  // namespace

std::optional<std::size_t> monitor_index_for_rect(const std::vector<RegionTarget>& rects, const RegionTarget& region) {
    const std::int64_t cx = std::int64_t{region.x} + region.w / 2;
    const std::int64_t cy = std::int64_t{region.y} + region.h / 2;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        if (cx >= r.x && cx < std::int64_t{r.x} + r.w && cy >= r.y && cy < std::int64_t{r.y} + r.h) return i;
    }
    std::optional<std::size_t> best;
    std::int64_t best_area = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        const std::int64_t w = std::min<std::int64_t>(std::int64_t{r.x} + r.w, std::int64_t{region.x} + region.w) -
                               std::max<std::int64_t>(r.x, region.x);
        const std::int64_t h = std::min<std::int64_t>(std::int64_t{r.y} + r.h, std::int64_t{region.y} + region.h) -
                               std::max<std::int64_t>(r.y, region.y);
        if (w <= 0 || h <= 0) continue;
        if (w * h >= best_area) {
            best_area = w * h;
            best = i;
        }
    }
    return best;
}

std::optional<PlacedRegion> monitor_for_rect(const std::vector<DxgiOutput>& outputs, std::int32_t x, std::int32_t y,
                                             std::uint32_t w, std::uint32_t h) {
    std::vector<RegionTarget> rects;
    for (const auto& o : outputs) rects.push_back({o.x, o.y, o.w, o.h});
    const auto chosen = monitor_index_for_rect(rects, {x, y, w, h});
    if (!chosen) return std::nullopt;
    const auto& output = outputs[*chosen];
    const auto [ox, cw] = clip(x, w, output.x, output.w);
    const auto [oy, ch] = clip(y, h, output.y, output.h);
    if (cw < 64 || ch < 64) return std::nullopt;
    return PlacedRegion{output, ox, oy, static_cast<std::uint32_t>(cw) & ~1U, static_cast<std::uint32_t>(ch) & ~1U};
}

std::string region_failure(const std::vector<DxgiOutput>& outputs, const RegionTarget& region) {
    std::vector<RegionTarget> rects;
    for (const auto& o : outputs) rects.push_back({o.x, o.y, o.w, o.h});
    if (!monitor_index_for_rect(rects, region)) return kRegionMonitorGone;
    return "Область слишком маленькая — выделите побольше.";
}

std::optional<RegionTarget> region_on_remaining_monitor(const std::vector<DxgiOutput>& outputs,
                                                        const RegionTarget& region) {
    if (outputs.empty()) return std::nullopt;
    const auto primary = std::find_if(outputs.begin(), outputs.end(), [](const DxgiOutput& o) { return o.primary; });
    const DxgiOutput& m = primary != outputs.end() ? *primary : outputs.front();
    if (region.w > m.w || region.h > m.h) return std::nullopt;
    // Its frame, 3 pixels outside it, is kept on the monitor too where it
    // fits: a window manager pushes a window that sticks out back inside,
    // and the frame's line would then lie over the region.
    const auto keep = [](std::int32_t at, std::uint32_t length, std::int32_t edge, std::uint32_t size) {
        constexpr std::int64_t kFrameLine = regionframe::kLine;  // the region frame's line, outside the region
        const std::int64_t margin = std::uint64_t{length} + 2 * kFrameLine <= size ? kFrameLine : 0;
        return static_cast<std::int32_t>(
                std::clamp<std::int64_t>(at, edge + margin, std::int64_t{edge} + size - length - margin));
    };
    return RegionTarget{keep(region.x, region.w, m.x, m.w), keep(region.y, region.h, m.y, m.h), region.w, region.h};
}

PictureSize picture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_height) {
    std::uint64_t out_w = 0, out_h = 0;
    if (w == 0 || h == 0) {
        out_w = std::uint64_t{max_height} * 16 / 9;
        out_h = max_height;
    } else {
        out_h = std::min(max_height, h);
        out_w = std::uint64_t{w} * out_h / h;
    }
    const auto fit = [](std::uint64_t v) { return static_cast<std::uint32_t>((v < 3 ? 2 : v) & ~std::uint64_t{1}); };
    return {fit(out_w), fit(out_h)};
}

std::vector<std::string> x11grab_rect_input(const std::string& display, std::int32_t x, std::int32_t y, std::uint32_t w,
                                            std::uint32_t h) {
    return x11grab_input({"-video_size", std::to_string(w) + "x" + std::to_string(h), "-grab_x", std::to_string(x),
                          "-grab_y", std::to_string(y)},
                         display);
}

std::vector<std::string> x11grab_window_input(const std::string& display, std::uint64_t window) {
    return x11grab_input({"-window_id", std::to_string(window)}, display);
}

std::vector<std::string> capture_timing() {
    // A constant rate, or any time base of a frame time, gives a late grab
    // the next free slot of the 30 fps grid, and after one late grab every
    // later frame stays a slot behind: short of CPU the picture falls one to
    // two frames behind its sound. With a variable rate on a 90 kHz clock a
    // frame moves by a tick at most, when taken in the same tick as the one
    // before, and none is dropped or doubled. "-r" stays the stream's rate
    // and caps a frame's length.
    return {"-r", std::to_string(kCaptureFps), "-fps_mode", "vfr", "-enc_time_base", "1:90000"};
}

std::string capture_filter_chain(const PictureSize& picture, std::optional<std::uint64_t> from_us) {
    // With "-copyts" the first frame prints the wall-clock time it was taken
    // at, not the later time it reaches the filter: short of CPU the two are
    // apart by most of a second, and the picture would lag its sound by that.
    // No fps filter: what it holds when FFmpeg is quit is lost, up to a second
    // short of CPU; the output keeps each frame at its own time
    // (capture_timing).
    // A capture started ahead of the recording's start (during the countdown)
    // keeps its first frame taken at that start or after: frames are dated by
    // the wall clock when they are taken.
    // The frame FFmpeg probed its input with comes before its set-up's stall
    // (x11grab_input).
    std::string from = "select=gte(n\\,1),";
    if (from_us) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, "%llu.%06llu", static_cast<unsigned long long>(*from_us / 1000000),
                      static_cast<unsigned long long>(*from_us % 1000000));
        from += std::string("select=gte(t\\,") + seconds + "),";
    }
    return from + "setpts=PTS+0*if(eq(N\\,0)\\,print(T*1000000\\,16)\\,0),setpts=PTS-STARTPTS,scale=" +
           std::to_string(picture.w) + ":" + std::to_string(picture.h) + ":flags=fast_bilinear,setsar=1,format=yuv420p";
}

}  // namespace screenrec
