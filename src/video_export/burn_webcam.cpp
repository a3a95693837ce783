/*
 * Composites a camera recording into its screen video and replaces that video with the result.
 * burn_webcam gathers the camera files, an encoder, the look and the frame height, has
 * webcam_graph turn look and height into an FFmpeg filter graph, and encodes into a side file. The
 * original video stays untouched until that encode succeeds, and the camera files are deleted
 * last.
 */
#include "video_export/burn_webcam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calls/ffmpeg_timed.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "record_files/record_files.h"
#include "screenrec/windows/child_wait.h"
#include "video_edit/defaults.h"
#include "video_export/encode.h"
#include "video_export/graph.h"
#include "storage/write_failure.h"

namespace video_export {
namespace fs = std::filesystem;
namespace {

constexpr auto kNoDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365));

double number_or(const nlohmann::json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Halves away from zero; a negative result counts as 0.
std::int64_t rounded(double value) { return std::max<std::int64_t>(0, std::llround(value)); }

// The first hardware H.264 encoder that really encodes here, else libx264.
std::string burn_encoder(const fs::path& ffmpeg) {
    const auto working = pick_hw_encoder(ffmpeg);
    return working.empty() ? "libx264" : working.front();
}

lib::Result<std::uint32_t> video_height(const fs::path& video) {
    const auto ffprobe = ffmpeg::locate_ffprobe();
    const auto fail = [] { return lib::fail(std::string("высота кадра ролика не читается")); };
    if (!ffprobe) return fail();
    const auto ran = screenrec::run_capture_output(*ffprobe,
                                                   {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=height", "-of", "csv=p=0", video.string()},
                                                   kNoDeadline);
    if (!ran) return fail();
    // At most 10 characters, digits only, keeps std::stoull from throwing. 4294967296 also has 10
    // digits, so the 32-bit limit needs its own test.
    const std::string out = text::trim(text::make_valid(ran->out));
    if (out.empty() || out.size() > 10 ||
        !std::all_of(out.begin(), out.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail();
    const auto value = std::stoull(out);
    if (value > 0xFFFFFFFFull) return fail();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

BurnInLook webcam_look(const nlohmann::json& defaults) {
    BurnInLook look;
    // The const operator[] needs an existing key, so contains() has to come first.
    if (!defaults.is_object() || !defaults.contains("webcam") || !defaults["webcam"].is_object()) return look;
    const auto& w = defaults["webcam"];
    look.size = std::clamp(number_or(w, "size", 26), 10.0, 50.0);
    look.margin = std::clamp(number_or(w, "margin", 3), 0.0, 10.0);
    if (const auto at = w.find("at"); at != w.end() && at->is_array()) {
        // A missing or non-numeric element becomes 1, the right or bottom edge: [0.5] gives x =
        // 0.5, y = 1.
        const auto element = [&](std::size_t i) {
            return i < at->size() && (*at)[i].is_number() ? std::clamp((*at)[i].get<double>(), 0.0, 1.0) : 1.0;
        };
        look.x = element(0);
        look.y = element(1);
    }
    if (const auto shape = w.find("shape"); shape != w.end() && shape->is_string())
        look.circle = shape->get<std::string>() == "circle";
    return look;
}

std::string webcam_graph(const BurnInLook& look, std::uint32_t height) {
    // Rounding the half and then doubling makes the size even, with 2 as the minimum. Size 26 at
    // height 1080 gives 140.4, then 140, then 280; a margin of 3 gives 32.4, so 32.
    std::int64_t s = 2 * rounded(look.size * height / 100.0 * 0.5);
    if (s < 3) s = 2;
    const std::int64_t m = rounded(height * look.margin / 100.0);
    const std::string size = std::to_string(s), margin = std::to_string(m), twice = std::to_string(2 * m);
    // The circle crops to the largest centred square, scales it, and sets alpha to 0 beyond radius
    // W/2 while the colour planes are copied. For the rectangle, -2 keeps the aspect ratio with an
    // even width. The single quotes shield commas inside expressions from the graph parser.
    const std::string chain =
            look.circle ? "crop='min(iw,ih)':'min(iw,ih)',scale=" + size + ":" + size +
                                  ",format=yuva420p,geq=lum='p(X,Y)':cb='p(X,Y)':cr='p(X,Y)':a='if(lte(hypot(X-W/2,Y-"
                                  "H/2),W/2),255,0)'"
                        : "scale=-2:" + size + ",format=yuva420p";
    // x and y pick a point in the space left after both margins. At 1920 wide with size 280 and
    // margin 32, x = 1 gives 32 + (1920 - 280 - 64) = 1608, leaving 32 pixels on the right.
    // eof_action=pass lets the video go on alone once the camera ends.
    return "[1:v]" + chain + "[c];[0:v][c]overlay=x='" + margin + "+(main_w-overlay_w-" + twice + ")*" +
           fixed(look.x, 4) + "':y='" + margin + "+(main_h-overlay_h-" + twice + ")*" + fixed(look.y, 4) +
           "':eof_action=pass[out]";
}

lib::Status burn_webcam(const fs::path& video) {
    const auto [camera, description] = record_files::camera_paths(video);
    const auto info = record_files::read_camera_info(description);
    if (!info) return lib::fail("нет сведений камеры");
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());
    const std::string encoder = burn_encoder(*ffmpeg);
    fs::path part = video;
    // clip.mp4 is encoded into clip.burn.part in the same folder. That extension names no
    // container, hence the explicit "-f mp4" below.
    part.replace_extension("burn.part");
    const auto look = webcam_look(video_defaults::load_defaults());
    const auto height = video_height(video);
    if (!height) return lib::fail(height.error());

    // -itsoffset applies to the input that follows it, so it must stand between the two files; an
    // offset of 250 ms delays the camera by 0.250 s. "0:a?" maps sound only if the video has some,
    // and that sound is copied without re-encoding.
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-i",
                                     ffmpeg::file_arg(video),
                                     "-itsoffset",
                                     fixed(static_cast<double>(info->offset_ms) / 1000.0, 3),
                                     "-i",
                                     ffmpeg::file_arg(camera),
                                     "-filter_complex",
                                     webcam_graph(look, *height),
                                     "-map",
                                     "[out]",
                                     "-map",
                                     "0:a?",
                                     "-c:a",
                                     "copy",
                                     "-c:v",
                                     encoder};
    if (encoder == "libx264") args.insert(args.end(), {"-preset", "veryfast", "-crf", "20"});
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4", ffmpeg::file_arg(part)});
    const auto ran = screenrec::run_capture_output(*ffmpeg, args, kNoDeadline);
    if (!ran) return lib::fail(ran.error());
    std::error_code ec;
    if (!ran->status.success()) {
        fs::remove(part, ec);
        const auto line = recording::last_error_line(ran->err, 300);
        return lib::fail(line.empty() ? std::string("FFmpeg") : line);
    }
    // A failed rename returns before the camera files are deleted, so the camera picture is not
    // lost. Errors from the removals below are ignored because the video is already replaced.
    fs::rename(part, video, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    fs::remove(camera, ec);
    fs::remove(description, ec);
    fs::remove(camera.parent_path(), ec);  // only when nothing else is left in it
    return {};
}

}  // namespace video_export
