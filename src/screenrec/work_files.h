#pragma once
// Names of a screen recording's work files beside its base path, how they are
// found again and how they are removed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace screenrec {

// The base path's file name without its last extension, cut short where the
// work files' names would not fit its folder; "rec" without a name.
std::string work_stem(const std::filesystem::path& base);

// <stem>.video.mp4 for segment 0 or 1, else <stem>.video.<n>.mp4.
std::filesystem::path video_segment_path(const std::filesystem::path& base, std::uint32_t n);
// <stem>.camera.<n>.mp4, segment 0 written as 1.
std::filesystem::path camera_segment_path(const std::filesystem::path& base, std::uint32_t n);
// The output with its extension replaced by "ffmpeg.log".
std::filesystem::path ffmpeg_log_path(const std::filesystem::path& output);
// The output with its extension replaced by "progress": the capture's reports.
std::filesystem::path ffmpeg_progress_path(const std::filesystem::path& output);
// <stem>.<suffix> beside the base path (track files, the cursor trail).
std::filesystem::path work_file(const std::filesystem::path& base, std::string_view suffix);

// What may follow "<stem>.video." or "<stem>.camera." in a work file's name.
bool is_segment_work_name(std::string_view rest);

// The video / camera work files found in the base path's folder, in the
// folder's order; empty when it cannot be listed.
std::vector<std::filesystem::path> video_segment_files(const std::filesystem::path& base);
std::vector<std::filesystem::path> camera_segment_files(const std::filesystem::path& base);

// Removes a file when it is there; a failure leaves it.
void remove_quietly(const std::filesystem::path& path);
// The same for a segment file, its ffmpeg log and its progress reports.
void remove_segment_quietly(const std::filesystem::path& segment);

// Removes every camera work file (never the joined <stem>.camera.mp4).
void camera_segments_cleanup(const std::filesystem::path& base);
// Removes every work file of the recording: segments, logs, joining lists,
// the four track files and the cursor trail.
void discard_work_files(const std::filesystem::path& base);

}  // namespace screenrec
