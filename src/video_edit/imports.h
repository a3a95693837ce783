#pragma once
// A background picture or a piece of music picked in the editor, copied
// beside the recording so the project survives the source moving away.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_edit {

inline constexpr std::uintmax_t kMaxPictureBytes = 41943040;
inline constexpr std::uintmax_t kMaxMusicBytes = 209715200;

// Whether the first bytes carry the signature of the lower-case extension.
bool sniff_image(const std::filesystem::path& file, std::string_view ext);
bool sniff_audio(const std::filesystem::path& file, std::string_view ext);

// "<stem>.video-music-<n>.<ext>" for the first free n of 1..999.
std::optional<std::filesystem::path> next_music_name(const std::filesystem::path& base, std::string_view ext);

// The copy's path.
lib::Result<std::string> import_background(std::string_view key, const std::string& from);
// {path, file, name}.
lib::Result<nlohmann::json> import_music(std::string_view key, const std::string& from);

}  // namespace video_edit
