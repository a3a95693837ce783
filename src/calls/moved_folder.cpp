#include "calls/moved_folder.h"

#include <mutex>
#include <string>
#include <system_error>

#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "events/events.h"
#include "history/entries.h"
#include "logs/log.h"

namespace calls {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The recording or one of its work tracks.
bool holds_recording(const fs::path& file) {
    return is_there(file) || is_there(track_wav_path(file, "mic")) || is_there(track_wav_path(file, "sys")) ||
           is_there(recording_lock_path(file));
}

// Nothing of the recording at its old place, and nobody holds its lock (a
// lock that cannot even be made there, its folder gone, is held by nobody).
bool old_place_gone(const fs::path& file) {
    if (is_there(file) || is_there(track_wav_path(file, "mic")) || is_there(track_wav_path(file, "sys"))) return false;
    auto taken = platform::try_lock_file(recording_lock_path(file));
    return !taken || taken->has_value();
}

// Every text of the entry naming a file directly in `from`, named in `to`.
void rewrite_paths(json& entry, const fs::path& from, const fs::path& to) {
    for (auto& value : entry) {
        if (!value.is_string()) continue;
        const fs::path path = value.get<std::string>();
        if (path.is_absolute() && path.has_filename() && path.parent_path() == from)
            value = (to / path.filename()).string();
    }
}

}  // namespace

std::optional<json> take_moved_entry(const json& entry, const fs::path& file, const fs::path& own_folder) {
    const fs::path here = own_folder / file.filename();
    if (!file.is_absolute() || !file.has_filename() || !holds_recording(here) || !old_place_gone(file))
        return std::nullopt;
    const std::string old_key = entry.value("key", file.string());
    std::optional<json> moved;
    {
        std::lock_guard guard(history::lock());
        auto found = history::find_entry_with_key(history::transcripts_dir(), old_key);
        if (!found) return std::nullopt;
        rewrite_paths(found->entry, file.parent_path(), own_folder);
        if (const auto saved = history::save_entry(found->file, found->entry); !saved) {
            logs::warn("созвон: строка Истории перенесённой папки не обновилась: " + saved.error());
            return std::nullopt;
        }
        moved = std::move(found->entry);
    }
    logs::info("созвон: папка данных перенесена — запись найдена в своей папке: " + here.string());
    events::emit("history:removed", {{"key", old_key}});
    events::emit("history:added", *moved);
    return moved;
}

}  // namespace calls
