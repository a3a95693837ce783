#include "video_edit/defaults.h"

#include "lib/json_in.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace video_defaults {

std::filesystem::path defaults_dir() { return paths::data_dir() / "video-defaults"; }
std::filesystem::path sample_wav_path() { return defaults_dir() / "defaults.wav"; }

nlohmann::json load_defaults() {
    const auto bytes = fsutil::read_file(defaults_dir() / "defaults.json");
    if (!bytes) return nlohmann::json::object();
    auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return nlohmann::json::object();
    return std::move(parsed).value();
}

}  // namespace video_defaults
