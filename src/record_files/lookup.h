#pragma once
// From a history key to the files the editor, the export and the thumbnail
// strips work with: a recording the program made (its WAV in the calls
// folder names its video) or an imported video (its editor files live in the
// program's own edit folder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace record_files {

inline constexpr const char* kNotInHistory = "Записи нет в Истории.";
inline constexpr const char* kNoVideo = "У этой записи нет ролика.";
inline constexpr const char* kNotOurs = "Это не запись Вельморы.";

struct ResolvedRecording {
    std::filesystem::path base;   // the editor's side files are named after it
    std::filesystem::path video;  // not checked on disk
    std::string title;
    bool imported = false;  // the edit folder is the program's own and may not exist yet
};

std::filesystem::path calls_dir();
std::filesystem::path video_edit_dir();

lib::Result<ResolvedRecording> resolve_recording(std::string_view key);

// Creates the folder of a resolved recording when the record asks for it.
lib::Status edit_dir_error(const ResolvedRecording& recording);

// The history entry of the key, through a one-entry cache kept for 60 s.
std::optional<nlohmann::json> find_record_cached(std::string_view key);
void clear_record_cache();
// The history's entry with exactly this key, else the newest one naming the
// same file (history::find_entry_of_path).
std::optional<nlohmann::json> load_record(std::string_view key);

// The key as a path when it is a ".wav" lying directly in the calls folder.
std::optional<std::filesystem::path> is_in_calls_folder(std::string_view key);

// The file stem as text; "Запись" without a name or for a stem that is not UTF-8.
std::string title_from_path(const std::filesystem::path& path);

// The member as a path when it is a text with a video extension.
std::optional<std::filesystem::path> video_member(const nlohmann::json& entry, std::string_view name);

}  // namespace record_files
