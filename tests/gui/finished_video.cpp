/*
 * Decodes the recording to raw RGB through ffmpeg, holds all of it in memory and scans each frame
 * once for red runs, red pixels and dark pixels, which decide whether it counts as line, pill or
 * neither. Times come from a separate ffprobe run and are matched to frames by position.
 */
#include "gui/finished_video.h"

namespace guitest {

OverlaysFilmed overlays_filmed(const std::filesystem::path& video) {
    const auto size = picture_size(video);
    const std::size_t frame_bytes = static_cast<std::size_t>(size.w) * size.h * 3;
    OverlaysFilmed seen;
    // A size that could not be read ends here: a zero would be divided by below, and the loop
    // would never advance.
    if (frame_bytes == 0) return seen;
    const auto times = frame_times(video);
    const auto run = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // After the encoder's colour loss: red within 48 of either red, dark below 48 in each channel.
    const auto red = [](const unsigned char* px) {
        // 245 - 48 = 197; 105 lies midway between the two reds' 107 and 103, so green and blue
        // pass from 57 to 153.
        return px[0] >= 197 && std::abs(int{px[1]} - 105) <= 48 && std::abs(int{px[2]} - 105) <= 48;
    };
    const auto dark = [](const unsigned char* px) { return px[0] < 48 && px[1] < 48 && px[2] < 48; };
    constexpr int kLineRun = 24, kLeastRed = 4, kLeastDark = 40;
    std::vector<int> down(size.w);
    constexpr std::size_t kLastFrames = 5;
    const std::size_t frames = run.out.size() / frame_bytes;
    for (std::size_t at = 0, n = 0; at + frame_bytes <= run.out.size(); at += frame_bytes, ++n) {
        const auto* frame = reinterpret_cast<const unsigned char*>(run.out.data() + at);
        int reds = 0, darks = 0, longest = 0;
        // Column runs carry over from row to row, so without this a run at one frame's foot would
        // go on into the next.
        std::fill(down.begin(), down.end(), 0);
        for (int y = 0; y < size.h; ++y) {
            int across = 0;
            for (int x = 0; x < size.w; ++x) {
                const auto* px = frame + (static_cast<std::size_t>(y) * size.w + x) * 3;
                const bool is_red = red(px);
                across = is_red ? across + 1 : 0;
                down[x] = is_red ? down[x] + 1 : 0;
                longest = std::max({longest, across, down[x]});
                reds += is_red ? 1 : 0;
                darks += dark(px) ? 1 : 0;
            }
        }
        const double time = n < times.size() ? times[n] : -1;
        // The line wins: a frame showing both is not counted as a pill.
        const bool line = longest >= kLineRun, pill = !line && (reds >= kLeastRed || darks >= kLeastDark);
        if (line && seen.frame_line++ == 0) seen.first_line_at = time;
        if (pill && seen.pill++ == 0) seen.first_pill_at = time;
        // Of 100 frames, n from 95 to 99 pass.
        if ((line || pill) && n + kLastFrames >= frames) {
            ++seen.last_frames_filmed;
            seen.last_filmed_at = time;
        }
    }
    return seen;
}

}  // namespace guitest
