#pragma once
// A playing stream's raw pictures shown by the program at their own time,
// one after another, so that the page asks once rather than for each: from
// the picture after the one just shown, on a clock read from the page's,
// until the next play or stop of the same stream, the stream's end, or a
// few seconds without being asked again (a page that went away asks no
// more).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/result.h"
#include "video_stream/stream_registry.h"

namespace video_stream {

struct RawPlay {
    std::chrono::steady_clock::time_point asked;  // when the page asked
    std::uint32_t shown = 0;                      // the picture already shown
    double time = 0;                              // the page's clock then, in seconds of the video
    double rate = 1;                              // its speed
    std::uint32_t width = 0;                      // the pictures' size
    std::uint32_t height = 0;
};

// How long a play runs unless it is asked again.
inline constexpr std::chrono::seconds kRawPlayLife{3};

// Runs on the play's own thread for each picture due; false ends the play.
using ShowRawPicture = std::function<bool(std::uint32_t n, std::shared_ptr<const std::string> pixels)>;

// Ends any play of stream `id` as a page's ask for it comes in, and gives
// the ticket that ask plays with: the asks are answered in no set order, so
// one made before, answered after, must not start.
std::uint64_t claim_raw_play(const std::string& id);

// Whether no ask of stream `id` came after the one of `ticket`: asked where a
// picture is drawn, as a stop may come between its handing and its drawing.
bool raw_play_current(const std::string& id, std::uint64_t ticket);

// Starts the play of stream `id` for the ask of `ticket`, unless another ask
// came since; fails when its thread cannot start.
lib::Status play_raw(const std::string& id, std::uint64_t ticket, const StreamInfo& stream, const RawPlay& play,
                     ShowRawPicture show);

}  // namespace video_stream
