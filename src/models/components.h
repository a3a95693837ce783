#pragma once
// The processing components a job needs on disk (recognition model,
// diarisation models, ffmpeg, yt-dlp), and the gate that fetches the missing
// models. ffmpeg, ffprobe and yt-dlp come from the system's packages; the gate
// names the package when one is missing. One run at a time: the caller takes
// the gate's busy flag and ends the run with notify_components.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// Checks each wanted component in a fixed order (ffmpeg, recognition model,
// diarisation, yt-dlp), fetches the missing models, then sends "models:done".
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

// What a missing tool's message says after its name: the package to install.
std::string missing_tool_text(std::string_view package);

// Logs that yt-dlp is missing, naming its package, and sends the failed form of
// "models:progress" {ytdlp, yt-dlp}.
void report_missing_ytdlp();

// yt-dlp to run: the data folder's copy, the one beside the executable, or
// one on the PATH; nothing when there is none.
std::optional<std::filesystem::path> ytdlp_path();

struct ToolsPresent {
    bool asr = false;
    bool diar = false;
    bool ffmpeg = false;
    bool ytdlp = false;
};

// Whether the recognition model, the diarisation models, ffmpeg and yt-dlp
// are at hand; looked up afresh every time.
ToolsPresent tools_present();

}  // namespace models
