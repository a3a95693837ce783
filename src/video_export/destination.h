#pragma once
// Where an export's side files are read and its result goes, and whether the
// disk has room. Each refusal is one sentence for the user.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ffmpeg/probe.h"
#include "lib/result.h"
#include "video_export/plan.h"

namespace video_export {

inline constexpr const char* kMusicMissing = "Файл музыки не найден — выберите его на дорожке заново.";
inline constexpr const char* kCannotSaveHere = "Сюда сохранить нельзя. Выберите другую папку.";
inline constexpr const char* kOverRecording = "Нельзя сохранить поверх самой записи. Выберите другое имя.";
inline constexpr const char* kExportDirBad =
        "Папка для выгрузки задана неверно. Выберите её заново в настройках «Запись экрана».";
inline constexpr const char* kExportDirGone =
        "Папки для выгрузки нет — её переименовали или отключили диск. Выберите папку в настройках «Запись экрана».";
inline constexpr const char* kExportDirReadOnly =
        "В папку для выгрузки нельзя писать. Выберите другую в настройках «Запись экрана».";

// "/"-rooted, without "://" or "%".
bool is_plain_absolute_path(std::string_view text);

// ".velmora/{stem}.mic.clean.m4a" beside the video.
std::filesystem::path clean_mic_path(const std::filesystem::path& video);

// Fills each block's file: "{record stem}.video-music-…" beside the record.
lib::Status resolve_music_files(std::vector<ExportMusicBlock>& blocks, const std::filesystem::path& record_path);

// Whether the main window's Save dialog gave this path in this run.
using SaveAnswerTest = std::function<bool(const std::filesystem::path&)>;

// The Save-as file, its extension fitted to the format.
lib::Result<std::filesystem::path> check_dest_path(std::string_view text, Format format,
                                                   const std::filesystem::path& video,
                                                   const SaveAnswerTest& was_chosen);
lib::Result<std::filesystem::path> warn_bad_dest(lib::Result<std::filesystem::path> checked);

void register_own_output(const std::filesystem::path& path);
bool is_own_output(const std::filesystem::path& path);

std::string path_text(const std::filesystem::path& path);
lib::Status remember_export_dir(const std::string& folder);

// The folder of `video.export_dir` (the Desktop when unset), links followed.
lib::Result<std::filesystem::path> export_dir_setting(const nlohmann::json& settings);

// The folder that holds a run's work folder; created for a media file.
lib::Result<std::filesystem::path> edit_dir_of(const std::filesystem::path& video,
                                               const std::filesystem::path& record_path, bool media_file);

// Bytes free to the caller on the folder's volume, or nothing.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> system_free_space(const std::filesystem::path& folder);

// The space an export needs there plus 2 GB of headroom: E-space otherwise.
std::uint64_t space_needed(const ExportPlan& plan, const ffmpeg::Probe& source);
lib::Status check_free_space(const ExportPlan& plan, const ffmpeg::Probe& source, const std::filesystem::path& folder,
                             const FreeSpaceProbe& free_space = system_free_space);

// Both folders on one file system (by device, links followed).
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the folder exists as a folder once links are followed.
bool is_folder(const std::filesystem::path& path);

}  // namespace video_export
