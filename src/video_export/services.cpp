/*
 * Fills the IntakeServices table with the program's own functions, two of them local adapters: one
 * repacks a found recording, the other recognises call recordings by their folder.
 */
#include <mutex>

#include "busy/busy.h"
#include "record_files/lookup.h"
#include "host/host.h"
#include "storage/paths.h"
#include "video_export/intake.h"
#include "vst_host/catalogue.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

// A call recording: a ".wav" lying directly in the calls folder.
bool is_call_recording(const std::string& key) {
    const fs::path path(key);
    std::error_code ec, ec2;
    // Both folders are resolved first, so a key written through a link or ".." still matches. If
    // either can't be resolved, the answer is no.
    const auto folder = fs::canonical(path.parent_path(), ec);
    const auto calls = fs::canonical(paths::data_dir() / "Созвоны", ec2);
    // The extension is compared exactly: ".WAV" does not count.
    return !ec && !ec2 && folder == calls && path.extension() == ".wav";
}

lib::Result<SourceRecording> resolve_recording(const std::string& key) {
    const auto found = record_files::resolve_recording(key);
    if (!found) return lib::fail(found.error());
    return SourceRecording{found->base, found->video, found->title, found->imported};
}

}  // namespace

IntakeServices program_services() {
    IntakeServices services;
    services.resolve = resolve_recording;
    services.find_plugin = vst_host::catalogued_plugin;
    services.was_save_answer = host::is_save_answer;
    services.run.busy = busy::busy_text;
    services.run.keeps_export_list = is_call_recording;
    return services;
}

}  // namespace video_export
