#include "vst_host/filter_state.h"

#include <algorithm>
#include <mutex>

#include "history/entries.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "vst_host/plugin_text.h"

namespace fs = std::filesystem;

namespace vst_host {
namespace {

// The media file a history key names.
// A least lookup until the recordings side offers its own: the entry's video,
// else the key itself (a recording's key is its path).
lib::Result<fs::path> recording_media(const std::string& key) {
    std::lock_guard hold(history::lock());
    auto found = history::find_entry(history::transcripts_dir(), key);
    if (!found) return lib::fail(found.error());
    const auto video = found->entry.find("video");
    if (video != found->entry.end() && video->is_string() && !video->get<std::string>().empty()) {
        return fs::path(video->get<std::string>());
    }
    return fs::path(key);
}

}  // namespace

bool is_filter_id(std::string_view id) {
    return !id.empty() && id.size() <= 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

fs::path vst_state_path(const fs::path& media, std::string_view filter_id) {
    const std::string name = media.filename().string();
    const auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty() || name == ".." || lossy_utf8(stem) != stem) stem = "rec";
    return media.parent_path() / (stem + ".video-vst-" + std::string(filter_id) + ".state");
}

lib::Result<fs::path> find_filter(const std::string& key, const std::string& id) {
    if (!is_filter_id(id)) return lib::fail(kFilterNotFound);
    if (key == kDefaultsKey) {
        const auto folder = paths::data_dir() / "video-defaults";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
        return vst_state_path(folder / "defaults.wav", id);
    }
    auto media = recording_media(key);
    if (!media) return lib::fail(media.error());
    return vst_state_path(*media, id);
}

lib::Status copy_filter_state(const std::string& from_key, const std::string& from_id, const std::string& to_key,
                              const std::string& to_id) {
    auto source = find_filter(from_key, from_id);
    if (!source) return lib::fail(source.error());
    auto target = find_filter(to_key, to_id);
    if (!target) return lib::fail(target.error());
    std::error_code ec;
    if (source->lexically_normal() == target->lexically_normal() || fs::equivalent(*source, *target, ec)) return {};
    if (!fs::is_regular_file(*source, ec)) return {};
    auto bytes = fsutil::read_file(*source);
    if (!bytes) return lib::fail("Настройки плагина не скопировались: " + bytes.error().message());
    if (auto written = fsutil::write_atomic(*target, *bytes); !written) {
        return lib::fail("Настройки плагина не скопировались: " + written.error().message());
    }
    return {};
}

}  // namespace vst_host
