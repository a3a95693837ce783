#pragma once
// The ffmpeg child that records one video segment of a screen recording.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"
#include "regionframe/unfilmed.h"
#include "screenrec/capture_geometry.h"
#include "screenrec/quality_preset.h"
#include "screenrec/windows/capture_child.h"

namespace screenrec {

using Instant = std::chrono::steady_clock::time_point;

struct CaptureProcess {
    windows::CaptureChild child;  // its input is a pipe ("q" stops it); errors go to the log
    std::string encoder;
    std::filesystem::path output;
    std::filesystem::path log;
    std::filesystem::path progress;  // ffmpeg's reports, the frames written among them
    CaptureTarget target;
    Instant first_frame;  // measured from ffmpeg's stamp, else estimated
    Instant last_growth;  // moved by the engine's stall watch
    std::uint32_t width = 0, height = 0;
    std::uint64_t last_size = 0;
    regionframe::FilmedArea filmed;  // the region frame's line keeps out of it while the process lives
};

// Starts the capture of the target into the output (fragmented MP4), trying
// the encoders in order within 20 seconds until one writes bytes. A forced
// encoder (later segments keep the first one's) is the only one tried.
// Blocks its thread for the whole start. The pointer is never drawn into the
// picture: the editor draws it from the cursor trail. A capture started
// ahead of its recording keeps only the frames taken from `first_from` on,
// and its first bytes are waited for that much longer.
lib::Result<CaptureProcess> start_ffmpeg(const CaptureTarget& target, const QualityPreset& preset,
                                         const std::filesystem::path& output,
                                         const std::optional<std::string>& forced_encoder,
                                         std::optional<Instant> first_from = std::nullopt);

// Asks ffmpeg, on a thread of its own, what a capture's start asks it (its
// x11grab, its working encoders), so that the start finds it known.
void warm_capture_probe();
// ffmpeg asked anew by the next start (forget_encoders does it for tests).
void forget_capture_probe();

// Microseconds since 1970 of a monotonic instant.
std::uint64_t unix_us_of(Instant at);

// The monotonic instant of a wall-clock time in microseconds since 1970.
std::optional<Instant> wall_clock_ms(std::uint64_t unix_us);

}  // namespace screenrec
