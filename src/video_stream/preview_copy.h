#pragma once
// Playable copies of media the webview cannot decode: H.264/AAC MP4s at most
// 720 lines high and 30 frames a second, built once in the background into a
// cache folder and named after the source's path, size and modification
// time, so a changed or moved source never gets a stale copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace preview {

inline constexpr const char* kNoMedia = "поддерживаемый аудио- или видеофайл не найден";

// "Копии для просмотра" in the data folder.
std::filesystem::path cache_dir();

// The copy's name without extension: up to 40 letters, digits, "-" and "_"
// of the source's stem ("preview" without a usable stem), "-", and 16 hex
// digits hashing the canonical path, the size and the modification time.
// Error: kNoMedia for anything but an existing file with a media extension,
// or the system's text.
lib::Result<std::string> cache_key(std::string_view source);

// Moves the file's modification time to now, so the cache upkeep keeps it.
// Failures are ignored.
void touch_file(const std::filesystem::path& path);

// Builds the copy of `file` (the text as the page sent it) into `target`:
// ffmpeg into "<key>.part.mp4" beside it, hardware H.264 encoders first, then
// the CPU one; "preview:progress", then "preview:ready" or "preview:error".
// Blocks until done; the conversion child is pausable while it runs.
void build_copy(const std::string& file, const std::filesystem::path& target);

// The command's body: the path of the existing copy (touched), or nothing
// when a build was started now or already runs for the same copy.
lib::Result<std::optional<std::filesystem::path>> make_preview(const std::string& file);

// Whether a copy of `target` is being built now.
bool preview_in_work(const std::filesystem::path& target);

}  // namespace preview
