#include "video_edit/defaults.h"

#include <mutex>
#include <string>

#include "lib/json_in.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace video_defaults {
namespace {

// The editor's defaults are saved at most 256 KiB compact, a few times that
// indented.
constexpr std::uint64_t kDefaultsFileLimit = 4ull << 20;
constexpr std::string_view kWhat = "файл настроек роликов по умолчанию";

// A file left in place (no rights to it, a folder there) is read again at
// every look: the log names it once, until it reads or its reason changes
// (an empty line only forgets what was told).
void tell_once(const std::string& line) {
    static std::mutex lock;
    static std::string told;
    std::lock_guard guard(lock);
    if (line == told) return;
    told = line;
    if (!line.empty()) logs::warn(line);
}

}  // namespace

std::filesystem::path defaults_dir() { return paths::data_dir() / "video-defaults"; }
std::filesystem::path sample_wav_path() { return defaults_dir() / "defaults.wav"; }

nlohmann::json load_defaults() {
    const auto file = defaults_dir() / "defaults.json";
    // A settings file, which a user may keep as a link into a dotfiles folder.
    const auto bytes = fsutil::read_work_file(file, kDefaultsFileLimit, fsutil::Links::Follow);
    if (!bytes) {
        if (fsutil::is_refused_work_file(bytes.error()))
            fsutil::set_aside(file, kWhat, bytes.error());
        else if (bytes.error() != std::errc::no_such_file_or_directory)
            tell_once(std::string(kWhat) + " сейчас не читается (" + storage::read_reason(bytes.error()) +
                      ") — беру обычные");
        return nlohmann::json::object();
    }
    tell_once({});
    auto parsed = lib::parse_json(*bytes);
    if (parsed && !parsed->is_object()) parsed = lib::fail(std::string("корень не объект"));
    if (!parsed) {
        fsutil::set_aside(file, kWhat, parsed.error());
        return nlohmann::json::object();
    }
    return std::move(parsed).value();
}

}  // namespace video_defaults
