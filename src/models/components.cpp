/*
 * Checks which processing components are on disk, downloads the missing models and reports the
 * outcome through events and a status. ensure_components gathers the failures of all parts before
 * it answers, then looks at the disk again before it reports success. The busy flag behind
 * components_gate is not taken inside ensure_components: the caller takes it with
 * try_take_components first and releases it with notify_components afterwards.
 */
#include "models/components.h"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "ffmpeg/locate.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/model_sets.h"

namespace models {
namespace fs = std::filesystem;
namespace {

void emit_done(const std::optional<std::string>& error) {
    if (error)
        events::emit("models:done", {{"ok", false}, {"error", *error}});
    else
        events::emit("models:done", {{"ok", true}});
}

}  // namespace

std::string missing_tool_text(std::string_view package) {
    const std::string name(package);
    return "не найден — установите системный пакет " + name + " (sudo apt install " + name + ")";
}

// Only logs and sends an event; it returns no error, so a missing yt-dlp does not fail
// ensure_components.
void report_missing_ytdlp() {
    logs::warn("yt-dlp " + missing_tool_text("yt-dlp") + "; ссылки пока не работают");
    events::emit("models:progress", {{"part", "ytdlp"}, {"file", "yt-dlp"}, {"failed", true}});
}

bool ffmpeg_present() { return ffmpeg::locate() && ffmpeg::locate_ffprobe(); }

// Bits that are not set cost no lookup: 0x100 checks the diarisation files alone, and an empty set
// gives true.
bool components_present(ComponentSet set) {
    if ((set & kComponentAsr) && !is_asr_model_installed(current_asr_model())) return false;
    if ((set & kComponentDiar) && !diar_model_files()) return false;
    if ((set & kComponentFfmpeg) && !ffmpeg_present()) return false;
    return true;
}

lib::Status ensure_components(ComponentSet set) {
    // Errors are kept per component, so one failed download does not stop the next from being
    // tried.
    std::optional<std::string> ffmpeg_error, diar_error, asr_error;

    // The tools come from the system's packages: nothing is fetched for them.
    if ((set & kComponentFfmpeg) && !ffmpeg_present()) ffmpeg_error = missing_tool_text("ffmpeg");
    if (set & kComponentAsr) {
        // The id is read once, so the check and the download concern the same model even if the
        // setting changes meanwhile.
        const std::string id = current_asr_model();
        if (!is_asr_model_installed(id))
            if (auto done = download_asr_model(id); !done) asr_error = done.error();
    }
    if ((set & kComponentDiar) && !diar_model_files())
        if (auto done = download_diarization(); !done) diar_error = done.error();
    // A magnitude test, not a bit test: 0x1010101 reaches the threshold, 0x10101 does not.
    if (set >= kComponentYtdlp && !ytdlp_path()) report_missing_ytdlp();

    std::string summary;
    const std::pair<const char*, const std::optional<std::string>*> parts[] = {
            {"ffmpeg", &ffmpeg_error},
            {"модель разделения по спикерам", &diar_error},
            {"модель распознавания речи", &asr_error},
    };
    // Follows the order of the table, with "; " between entries and none before the first; parts
    // without an error add nothing.
    for (const auto& [name, error] : parts)
        if (*error) summary += (summary.empty() ? "" : "; ") + std::string(name) + ": " + **error;
    // A download may report success while the set is still incomplete, so the files are looked up
    // once more before "ok" is sent.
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
    // Never destroyed: a worker may still wait on it while the process ends,
    // and destroying a condition with a waiter blocks until the wait times out.
    static auto* const gate = new ComponentsGate;
    return *gate;
}

bool try_take_components() {
    bool idle = false;
    // The exchange is atomic: when two threads try at once, one gets true and the other false. On
    // failure it writes the current value into idle, which is why idle is a local variable.
    return components_gate().busy.compare_exchange_strong(idle, true);
}

void notify_components() {
    auto& gate = components_gate();
    // Changing the flag under the lock means a thread that tests busy while holding this lock
    // cannot miss the wake-up between its test and its wait.
    std::lock_guard lock(gate.lock);
    gate.busy = false;
    gate.wake.notify_all();
}

std::optional<fs::path> ytdlp_path() { return ffmpeg::find_tool("yt-dlp"); }

ToolsPresent tools_present() {
    ToolsPresent t;
    t.asr = is_asr_model_installed(current_asr_model());
    t.diar = diar_model_files().has_value();
    t.ffmpeg = ffmpeg::locate().ok();
    t.ytdlp = ytdlp_path().has_value();
    return t;
}

}  // namespace models
