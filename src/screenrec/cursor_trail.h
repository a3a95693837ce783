#pragma once
// The cursor trail: every 16 ms the pointer's place in the video picture, its
// buttons, visibility and shape, written as changes to "<stem>.cursor.jsonl"
// for the editor, which draws the pointer from it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "screenrec/capture_geometry.h"
#include "audio_in/track_file.h"

namespace screenrec {

// One sample: t on the video time line, the place in the picture, buttons
// (1 left, 2 right, 4 middle), shown inside the area, shape (0 arrow, 1 hand,
// 2 text, 3 other).
struct CursorSample {
    std::int64_t t = 0;
    std::int32_t x = 0, y = 0;
    std::uint8_t b = 0, v = 0, s = 0;
};
// "[t,x,y,b,v,s]"
std::string sample_line(const CursorSample& sample);

// The shape number of an X cursor name.
std::uint8_t cursor_shape(const std::string& name);

struct Area {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};
struct PointerPlace {
    std::int32_t x = 0, y = 0;
    bool inside = false;
};
// Where a desktop point falls in a W×H picture of the area, scaled to fit and
// centred.
PointerPlace place_in_picture(const Area& area, std::uint32_t picture_w, std::uint32_t picture_h, std::int32_t px,
                              std::int32_t py);

// Held by the video state. Letting go of it without `finish` raises the stop
// flag and leaves the thread to end alone.
struct CursorTrail {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    struct Shared {
        std::mutex lock;
        std::optional<CaptureTarget> target;  // none: no picture is taken now
        std::optional<std::chrono::steady_clock::time_point> end;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;

    ~CursorTrail();
    void set_target(std::optional<CaptureTarget> target);
    // No sample after `end`; the thread flushes, closes the file and is joined.
    void finish(std::chrono::steady_clock::time_point end);
};

// Creates the file with its header and starts "vl-cursor"; nothing when the
// file cannot be made (logged) or the thread cannot start.
std::unique_ptr<CursorTrail> start_cursor_trail(const std::filesystem::path& base, const CaptureTarget& target,
                                                std::chrono::steady_clock::time_point start, std::uint32_t w,
                                                std::uint32_t h, std::shared_ptr<audio_in::PauseList> pauses);

}  // namespace screenrec
