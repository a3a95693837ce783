#pragma once
// The processing components a job needs on disk (recognition model,
// diarisation models, ffmpeg, yt-dlp), and the gate that fetches what is
// missing. One run at a time: the caller takes the gate's busy flag and ends
// the run with notify_components.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.h"

namespace models {

using ComponentSet = std::uint32_t;
inline constexpr ComponentSet kComponentAsr = 0x1;
inline constexpr ComponentSet kComponentDiar = 0x100;
inline constexpr ComponentSet kComponentFfmpeg = 0x10000;
inline constexpr ComponentSet kComponentYtdlp = 0x1000000;  // any value from here up
inline constexpr ComponentSet kAllComponents = kComponentAsr | kComponentDiar | kComponentFfmpeg | kComponentYtdlp;

// ffmpeg counts only together with ffprobe: the pipeline runs both.
bool ffmpeg_present();

// Whether every requested component is on disk; yt-dlp is not looked at.
bool components_present(ComponentSet set);

// Checks each wanted component and fetches the missing ones in a fixed order
// (ffmpeg, recognition model, diarisation, yt-dlp), then sends "models:done".
// Error: one summary naming every failure.
lib::Status ensure_components(ComponentSet set);

// One fetch of components at a time, shared by the queue and the pages' downloads.
struct ComponentsGate {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> busy{false};
};
ComponentsGate& components_gate();

// Takes the gate's busy flag; false while another fetch holds it.
bool try_take_components();

// Ends a run: clears the busy flag under the components lock and wakes every
// thread waiting for components.
void notify_components();

// Calls notify_components when it goes out of scope, exceptions included.
class ComponentsGuard {
public:
    ComponentsGuard() = default;
    ~ComponentsGuard() { notify_components(); }
    ComponentsGuard(const ComponentsGuard&) = delete;
    ComponentsGuard& operator=(const ComponentsGuard&) = delete;
};

// Fetches yt-dlp into the data folder's "bin" under ytdlp_lock, reporting
// "models:progress" {ytdlp, yt-dlp}; a failure is logged and sent in the failed
// form. Error: the reason.
lib::Result<void, std::string> ensure_ytdlp();

// Held for a whole fetch of yt-dlp; the web-link intake takes it too.
std::mutex& ytdlp_lock();

// yt-dlp to run: the data folder's copy, the one beside the executable, or
// one on the PATH; nothing when there is none.
std::optional<std::filesystem::path> ytdlp_path();

}  // namespace models
