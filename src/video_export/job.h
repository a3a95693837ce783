#pragma once
// The export job exactly as the editor sends it: values typed, nothing
// checked yet (the intake checks them against limits and the source).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_export {

struct RawSize {
    std::int64_t w = 0, h = 0;
};
struct RawRect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};
struct RawVolume {
    std::int64_t mic = 100, sys = 100, mix = 100;
};
struct RawChrome {
    std::string png;
    std::int64_t x = 0, y = 0;
};
// [frame, x, y, d, alpha]
struct FxRow {
    std::int64_t frame = 0, x = 0, y = 0, d = 0;
    double alpha = 0;
};
struct RawFx {
    std::string png;
    std::vector<FxRow> track;
};
struct RawRipples {
    std::string png;
    std::vector<std::vector<FxRow>> slots;
};
struct RawWebcam {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::vector<std::int64_t> crop;  // exactly 4
    std::string mask_png;
    std::optional<std::string> ring_png;
};
struct RawSpot {
    std::vector<std::string> masks;
    std::vector<std::vector<std::int64_t>> runs;  // rows of 8
};
struct RawMusic {
    std::string file;
    std::int64_t at_ms = 0, len_ms = 0, offset_ms = 0, volume = 0;
    std::int64_t fade_in_ms = 0, fade_out_ms = 0;
    bool duck = false;
};

struct RawJob {
    std::string key;
    std::string format;
    std::int64_t fps = 0;
    std::optional<std::int64_t> frames;
    RawSize stage;
    std::vector<std::vector<std::int64_t>> segments;
    RawRect content;
    std::optional<std::string> backdrop_png;
    std::optional<RawChrome> chrome;
    std::optional<std::string> mask_png;
    std::vector<std::vector<std::int64_t>> camera;  // rows of 5
    std::optional<RawFx> highlight;
    std::optional<RawRipples> ripples;
    std::optional<RawFx> cursor;
    std::optional<RawWebcam> webcam;
    std::vector<RawWebcam> webcam_layouts;
    std::vector<std::vector<std::int64_t>> webcam_runs;  // rows of 3
    std::vector<std::vector<std::int64_t>> blur;         // rows of 8
    std::optional<RawSpot> spot;
    std::vector<RawMusic> music;
    std::optional<std::string> audio;
    std::optional<RawVolume> volume;
    std::optional<nlohmann::json> filters;
    bool mic_clean = false;
    std::optional<std::string> dest_path;
};

inline constexpr std::size_t kJobSizeLimit = 67'108'864;

// Reads the job (an object by key or an array by position). Errors: "Правка
// слишком большая для выгрузки." above 64 MiB of compact JSON, else "Настройки
// выгрузки не читаются — обновите программу." with the reader's message logged.
lib::Result<RawJob> parse_job(nlohmann::json job);

// The reader's own message, for the log and for tests.
lib::Result<RawJob> read_job(nlohmann::json& job);

// Whether the compact form of the value fits in `limit` bytes; stops writing at the limit.
bool compact_size_fits(const nlohmann::json& value, std::size_t limit);

}  // namespace video_export
