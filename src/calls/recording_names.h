#pragma once
// The names a recording's files take: its main audio file, the video file of a
// picture recording, and the work files beside the main file.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace calls {

// Letters, digits, space, "-" and "." of the app name, trimmed.
std::string clean_app_name(std::string_view app);

// "<date> · <name>.wav"; the name part stays even when it is empty.
std::string main_file_name(const std::string& date, const std::string& cleaned);
// "<date> · <name>.mp4", or "<date>.mp4" without a name.
std::string video_file_name(const std::string& date, const std::string& cleaned);

// Creates the main audio file under `name` in `folder`, or under the first
// free "stem (n).wav" when a file of that name exists, so two recordings never
// share a file or a history key. The path created.
lib::Result<std::filesystem::path> claim_main_file(const std::filesystem::path& folder, const std::string& name);

// "<stem>.<suffix>.wav" beside the recording ("call" as the stem without a usable name).
std::filesystem::path track_wav_path(const std::filesystem::path& recording, std::string_view suffix);

// Removes the "mic" and "sys" work tracks beside the recording, once the
// recording file holds both.
void remove_work_tracks(const std::filesystem::path& recording);

// The file name with its last extension replaced (a name without one gets it appended).
std::filesystem::path replace_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace calls
