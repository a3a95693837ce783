#pragma once
// The video supervisor: what a recording does about each video event (go on,
// restart the video, tell the user, or stop), the region frame's moves, and
// the watch that notices a lost capture or a closed window.
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calls/warning.h"
#include "lib/app.h"
#include "screenrec/video_state.h"

namespace screenrec {

// What the supervisor needs of the recording around the video.
struct VideoContext {
    lib::App& app;
    std::string history_key;
    bool call = false;                   // a call recording whose video is the call's window
    calls::NoteSlot* warning = nullptr;  // the call's current warning
    Instant recording_start;
};

// Sets the members in the recording's history row, found by its key; a
// failed store is only logged.
void update_history_row(const VideoContext& context, const nlohmann::json& members);

// Handles one event; true tells the engine to end the recording.
bool video_tick(const VideoContext& context, VideoState& state, const VideoEvent& event);

namespace region_command {
struct MoveStarted {
    Instant at;
};
struct Moved {
    std::int32_t x = 0, y = 0;
};
}  // namespace region_command
using RegionCommand = std::variant<region_command::MoveStarted, region_command::Moved>;

// Queued by the region frame while a region recording runs; each region
// recording has its own.
struct RegionQueue {
    std::mutex lock;
    std::vector<RegionCommand> items;
};

// Applies the queued moves: a new segment starts where the frame is let go,
// and the one before films its old place until the new one's first frame.
// True: end the recording.
bool region_move(const VideoContext& context, VideoState* state, RegionQueue& queue);

// The 5-second watch of the running segment: an exit, or a file that stopped
// growing for 15 s (killed). A window that is gone from the display ends as
// WindowClosed. An iconified window costs no restart: x11grab ends when its
// window is iconified, so the segment is closed and the next one starts when
// the window is shown again.
std::optional<VideoEvent> watch_video(VideoState& state, Instant now);
// The running segment's exit alone, as watch_video tells it: cheap enough
// for every round, so a lost monitor's region films on elsewhere at once.
std::optional<VideoEvent> video_exit(VideoState& state, Instant now);

// The disk estimate's event: DiskFull at 0 minutes, LowDisk once below 15.
std::optional<VideoEvent> disk_event(VideoState& state, double recordings_minutes, double app_minutes);

}  // namespace screenrec
