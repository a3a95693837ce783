/*
 * Maps a plug-in filter to the file holding its settings and copies such a file from one filter to
 * another. The id is checked first, then the key chooses between the shared defaults folder and
 * the base of a resolved recording. A copy resolves both ends before it reads or writes a state
 * file, so a bad key or id on either side leaves the target as it was.
 */
#include "vst_host/filter_state.h"

#include <algorithm>

#include "live_filters/chain.h"
#include "record_files/lookup.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace fs = std::filesystem;

namespace vst_host {

bool is_filter_id(std::string_view id) {
    return !id.empty() && id.size() <= 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

lib::Result<fs::path> find_filter(const std::string& key, const std::string& id) {
    // The id goes into building a path, so separators and dots have to be refused before that.
    if (!is_filter_id(id)) return lib::fail(kFilterNotFound);
    if (key == kDefaultsKey) {
        const auto folder = paths::data_dir() / "video-defaults";
        std::error_code ec;
        // An already existing folder is no error here.
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(storage::write_reason(ec));
        return live_filters::vst_state_path(folder / "defaults.wav", id);
    }
    // Named after the recording's base, the same file the export and the
    // listening clips read.
    auto recording = record_files::resolve_recording(key);
    if (!recording) return lib::fail(recording.error());
    return live_filters::vst_state_path(recording->base, id);
}

lib::Status copy_filter_state(const std::string& from_key, const std::string& from_id, const std::string& to_key,
                              const std::string& to_id) {
    auto source = find_filter(from_key, from_id);
    if (!source) return lib::fail(source.error());
    auto target = find_filter(to_key, to_id);
    if (!target) return lib::fail(target.error());
    std::error_code ec;
    // The lexical test works even when neither file exists; the second one catches links to one
    // file, and its error for a missing file just counts as different.
    if (source->lexically_normal() == target->lexically_normal() || fs::equivalent(*source, *target, ec)) return {};
    if (!fs::is_regular_file(*source, ec)) return {};
    auto bytes = fsutil::read_work_file(*source);
    if (!bytes) return lib::fail("Настройки плагина не скопировались: " + storage::read_reason(bytes.error()));
    if (auto written = fsutil::write_atomic(*target, *bytes); !written) {
        return lib::fail("Настройки плагина не скопировались: " + storage::write_reason(written.error()));
    }
    return {};
}

}  // namespace vst_host
