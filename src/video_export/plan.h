/*
 * Holds the data passed from the checks to the renderer: ExportPlan describes the picture and
 * sound, and ExportTask wraps it with the source, the folders and the cancel flag. Pictures travel
 * inside the plan as strings, while side files are kept as paths. Positions on the output are
 * counted in frames, segments and music in milliseconds, and CameraFile in seconds, so values need
 * converting when they cross between these types.
 */
#pragma once
// The checked export: every value range-tested against the edit and the
// source, every picture decoded, every side file found. The renderer reads
// nothing else.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffmpeg/probe.h"
#include "live_filters/chain.h"

namespace video_export {

// The switched-on filters of each track, in chain order.
struct TrackFilters {
    std::vector<live_filters::AudioFilter> mic, sys, mix;
};

struct SpriteKey {
    std::int64_t frame = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    double alpha = 0;
    std::uint32_t size = 2;
};

// The start values stand beside the keys, so a track with no keys still has a position, alpha and
// size.
struct SpriteTrack {
    std::vector<SpriteKey> keys;
    std::int64_t start_x = 0;
    std::int64_t start_y = 0;
    double start_alpha = 0;
    std::uint32_t start_size = 2;
};

struct Sprite {
    std::string png;
    SpriteTrack track;
};

// One picture shared by several tracks, where Sprite pairs a picture with a single track.
struct Ripples {
    std::string png;
    std::vector<SpriteTrack> slots;
};

struct WebcamLook {
    std::string mask;
    std::optional<std::string> ring;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::uint32_t crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
};

// plan_parts cuts the export at both first and end, so one encoded part does not mix two runs; end
// is the first frame after the run.
struct WebcamSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool visible = false;
    std::int64_t look = -1;
};

struct BlurSpan {
    std::int64_t from = 0, to = 0;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::uint32_t size = 0;
    bool pixelate = false;
};

struct SpotSpan {
    std::optional<std::uint64_t> mask;
    std::int64_t from = 0, to = 0;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::uint32_t dim = 0;
};

struct SpotPlan {
    std::vector<SpotSpan> spans;
    std::vector<std::string> masks;
};

struct ExportMusicBlock {
    std::string name;
    std::optional<std::filesystem::path> file;
    std::uint64_t at_ms = 0, len_ms = 0, offset_ms = 0;
    std::uint64_t fade_in_ms = 0, fade_out_ms = 0;
    // The default here is 100, while the track volumes in ExportPlan default to 1, so the two
    // scales must not be mixed.
    std::uint32_t volume = 100;
    bool duck = false;
};

// from_ms and to_ms bound the stretch of the source, and out_ms is how long it plays in the
// result: 4000 ms of source with out_ms 2000 runs at double speed. The place on the output is not
// stored; it is the sum of out_ms of the segments before, so their order matters.
struct ExportSegment {
    std::int64_t from_ms = 0, to_ms = 0, out_ms = 0;
    bool mute = false;
};

struct CropRow {
    std::uint64_t frame = 0;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct CameraFile {
    std::filesystem::path path;
    double offset_s = 0;
    double duration_s = 0;
};

enum class Format : std::uint8_t { Mp4, Gif, Webp };
enum class Audio : std::uint8_t { Mix, Mic, Sys, None };

// "mp4", "gif", "webp": the name and the file extension alike.
const char* format_name(Format format);

struct ExportPlan {
    Format format = Format::Mp4;
    Audio audio = Audio::Mix;
    // Must stay above zero, since frame counts are divided by it to get times.
    std::uint32_t fps = 30;
    // Length of the whole output; plan_parts covers frames 0 up to, but not including, this
    // number, and zero gives no parts.
    std::uint64_t frames = 0;
    std::uint32_t stage_w = 0, stage_h = 0;
    std::uint32_t content_x = 0, content_y = 0, content_w = 0, content_h = 0;
    float mic_volume = 1, sys_volume = 1, mix_volume = 1;
    bool mic_clean = false;
    std::vector<ExportSegment> segments;
    // Crop rectangles by frame, unrelated to camera_file, which names a separate file on disk.
    std::vector<CropRow> camera;
    std::optional<std::string> backdrop_png, chrome_png, mask_png;
    std::uint32_t chrome_x = 0, chrome_y = 0;
    std::optional<Sprite> highlight, cursor;
    std::optional<Ripples> ripples;
    std::optional<WebcamLook> webcam;
    std::vector<WebcamLook> webcam_layouts;
    std::vector<WebcamSpan> webcam_runs;
    std::vector<BlurSpan> blur;
    SpotPlan spot;
    std::vector<ExportMusicBlock> music;
    TrackFilters filters;
    std::optional<CameraFile> camera_file;
    std::optional<std::filesystem::path> mic_clean_file;
};

struct ExportTask {
    std::uint64_t id = 0;
    std::string key;
    ffmpeg::Probe source;
    ExportPlan plan;
    std::filesystem::path video;
    std::filesystem::path record_path;
    std::string name;
    std::filesystem::path edit_dir;
    std::filesystem::path export_dir;
    std::optional<std::filesystem::path> dest;
    // Copies of a task share this one flag, so a cancel set through one copy reaches the others.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// "Микрофон", "Звук компьютера", "Звук ролика" for "mic", "sys", anything else.
const char* track_label(std::string_view chain);

}  // namespace video_export
