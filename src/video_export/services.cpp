#include <mutex>

#include "busy/busy.h"
#include "calls/calls.h"
#include "history/entries.h"
#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "shell/save_answers.h"
#include "storage/paths.h"
#include "video_export/intake.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// A call recording: a ".wav" lying directly in the calls folder.
bool is_call_recording(const std::string& key) {
    const fs::path path(key);
    std::error_code ec, ec2;
    const auto folder = fs::canonical(path.parent_path(), ec);
    const auto calls = fs::canonical(paths::data_dir() / "Созвоны", ec2);
    return !ec && !ec2 && folder == calls && path.extension() == ".wav";
}

// The program's own recordings: the history entry of a call names its video.
lib::Result<SourceRecording> resolve_recording(const std::string& key) {
    if (!is_call_recording(key)) return lib::fail("Это не запись Вельморы.");
    lib::Result<history::FoundEntry> found = lib::fail("");
    {
        std::lock_guard lock(history::lock());
        found = history::find_entry(history::transcripts_dir(), key);
    }
    if (!found) return lib::fail("Записи нет в Истории.");
    const auto video = found->entry.find("video");
    if (video == found->entry.end() || !video->is_string()) return lib::fail("У этой записи нет ролика.");
    const fs::path video_path(video->get<std::string>());
    std::string name = video_path.stem().string();
    if (name.empty()) name = "Запись";
    return SourceRecording{fs::path(key), video_path, name, false};
}

}  // namespace

IntakeServices program_services() {
    IntakeServices services;
    services.resolve = resolve_recording;
    // The plug-in catalogue is not wired yet: every plug-in filter is refused.
    services.plugin_in_catalogue = [](const fs::path&, const std::string&) { return false; };
    services.was_save_answer = shell::is_save_answer;
    services.run.busy = [] {
        return busy::busy_text(lib::states().get<calls::Calls>(), lib::states().get<jobs::AppState>());
    };
    services.run.keeps_export_list = is_call_recording;
    return services;
}

}  // namespace video_export
