/*
 * Decides whether the wizard is due by asking in turn the flag of this run, the stored setting and
 * the traces of earlier use in the data folder; the first clear answer wins. Also describes the
 * platform to the pages from the features built in.
 */
#include "onboarding/onboarding.h"

#include <string>
#include <system_error>

#include "storage/paths.h"

namespace onboarding {
namespace fs = std::filesystem;

namespace {

// A file counts when its metadata can be read.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    // Follows links, so a link whose target is gone does not count.
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

// The part of the name after its last dot; a leading dot does not count.
std::string extension_of(const fs::path& path) {
    // "a.json" gives "json", while a file named just ".json" gives an empty string.
    const std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// None means the setting says nothing and the files decide. A number counts from 0.5 up, so 1 is
// completed and 0 is not; any other type, even the string "true", reads as not completed.
std::optional<bool> completed_setting(const config::Config& settings) {
    if (!settings.is_object()) return std::nullopt;
    const auto onb = settings.find("onboarding");
    if (onb == settings.end() || !onb->is_object()) return std::nullopt;
    const auto done = onb->find("completed");
    if (done == onb->end()) return std::nullopt;
    if (done->is_boolean()) return done->get<bool>();
    if (done->is_number()) return done->get<double>() >= 0.5;
    return false;
}

}  // namespace

bool is_first_run(const config::Config& settings) {
    if (wizard_skipped_this_run()) return false;
    if (const auto completed = completed_setting(settings)) return !*completed;

    const fs::path data = paths::data_dir();
    // Any one of these shows that the program has run here before.
    for (const char* name : {"config.json", "config.json.broken", "app.log"}) {
        if (metadata_readable(data / name)) return false;
    }
    return !transcripts_exist();
}

bool transcripts_exist() {
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "transcripts", ec);
    // A missing or unreadable folder counts as holding no transcripts.
    if (ec) return false;
    // On an error increment(ec) sets the iterator to the end, so the loop stops without throwing.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (extension_of(it->path()) == "json") return true;
    }
    return false;
}

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "unsupported processor architecture"
#endif

nlohmann::ordered_json platform_info(const BuiltFeatures& built) {
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the answer.
    nlohmann::ordered_json info;
    info["os"] = "linux";
    info["calls"] = built.calls;
    info["contextMenu"] = built.context_menu;
    info["callsCaptureAllAudio"] = built.calls;
    info["dictation"] = built.dictation;
    // No graphics-card inference here (no DirectML): a "GPU" choice would change nothing.
    info["gpuChoice"] = false;
    info["needsPermissionHints"] = false;
    info["arch"] = kArch;
    info["translated"] = false;
    return info;
}

}  // namespace onboarding
