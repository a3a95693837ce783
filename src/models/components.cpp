#include "models/components.h"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "ffmpeg/locate.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/download.h"
#include "models/ffmpeg_install.h"
#include "models/manifest.h"
#include "models/model_sets.h"

namespace models {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kToolMode = 0755;

void emit_done(const std::optional<std::string>& error) {
    if (error)
        events::emit("models:done", {{"ok", false}, {"error", *error}});
    else
        events::emit("models:done", {{"ok", true}});
}

lib::Result<void, std::string> fetch_ytdlp() {
    std::lock_guard lock(ytdlp_lock());
    const fs::path target = ffmpeg::tools_dir() / ffmpeg::tool_file_name("yt-dlp");
    // Another thread may have finished the same download while we waited.
    if (path_present(target)) return {};
    const auto pins = pinned_data();
    DownloadRequest request;
    request.url = pins->ytdlp.url;
    request.target = target;
    request.sha256 = pins->ytdlp.sha256;
    request.label = pins->ytdlp.url;
    request.progress = [](std::uint64_t received, std::uint64_t announced) {
        emit_progress("ytdlp", "yt-dlp", received, announced);
    };
    if (auto fetched = download_verified(request); !fetched) return lib::fail(describe(fetched.error()));
    std::error_code ec;
    fs::permissions(target, static_cast<fs::perms>(kToolMode), fs::perm_options::replace, ec);
    if (ec) return lib::fail(ec.message());
    return {};
}

}  // namespace

lib::Result<void, std::string> ensure_ytdlp() {
    emit_progress("ytdlp", "yt-dlp", 0, 0);
    if (auto fetched = fetch_ytdlp(); !fetched) {
        logs::warn("yt-dlp не скачался: " + fetched.error() + "; ссылки пока не работают");
        events::emit("models:progress", {{"part", "ytdlp"}, {"file", "yt-dlp"}, {"failed", true}});
        return fetched;
    }
    emit_progress("ytdlp", "yt-dlp", 1, 1);
    return {};
}

bool ffmpeg_present() { return ffmpeg::locate() && ffmpeg::locate_ffprobe(); }

bool components_present(ComponentSet set) {
    if ((set & kComponentAsr) && !is_asr_model_installed(current_asr_model())) return false;
    if ((set & kComponentDiar) && !diar_model_files()) return false;
    if ((set & kComponentFfmpeg) && !ffmpeg_present()) return false;
    return true;
}

lib::Status ensure_components(ComponentSet set) {
    std::optional<std::string> ffmpeg_error, diar_error, asr_error;

    if ((set & kComponentFfmpeg) && !ffmpeg_present()) {
        emit_progress("ffmpeg", "ffmpeg", 0, 0);
        if (auto done = ensure_ffmpeg(true); !done) ffmpeg_error = done.error();
    }
    if (set & kComponentAsr) {
        const std::string id = current_asr_model();
        if (!is_asr_model_installed(id))
            if (auto done = download_asr_model(id); !done) asr_error = done.error();
    }
    if ((set & kComponentDiar) && !diar_model_files())
        if (auto done = download_diarization(); !done) diar_error = done.error();
    if (set >= kComponentYtdlp && !ytdlp_path()) (void)ensure_ytdlp();

    std::string summary;
    const std::pair<const char*, const std::optional<std::string>*> parts[] = {
        {"ffmpeg", &ffmpeg_error},
        {"модель разделения по спикерам", &diar_error},
        {"модель распознавания речи", &asr_error},
    };
    for (const auto& [name, error] : parts)
        if (*error) summary += (summary.empty() ? "" : "; ") + std::string(name) + ": " + **error;
    if (summary.empty() && !components_present(set)) summary = "после загрузки не все файлы появились на диске";

    if (!summary.empty()) {
        logs::warn("компоненты обработки не готовы: " + summary);
        emit_done(summary);
        return lib::fail(summary);
    }
    emit_done(std::nullopt);
    return {};
}

ComponentsGate& components_gate() {
    static ComponentsGate gate;
    return gate;
}

bool try_take_components() {
    bool idle = false;
    return components_gate().busy.compare_exchange_strong(idle, true);
}

void notify_components() {
    auto& gate = components_gate();
    std::lock_guard lock(gate.lock);
    gate.busy = false;
    gate.wake.notify_all();
}

std::mutex& ytdlp_lock() {
    static std::mutex m;
    return m;
}

std::optional<fs::path> ytdlp_path() { return ffmpeg::find_tool("yt-dlp"); }

}  // namespace models
