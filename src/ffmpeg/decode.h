#pragma once
// Any media file ffmpeg can read, as the one signal the recognisers and the
// diariser take: mono, 16 kHz, 32-bit floats.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/failure.h"

namespace ffmpeg {

// What the user is told when ffmpeg cannot read a file; ffmpeg's own words go
// to the log.
inline constexpr const char* kUnreadableMedia = "Файл не читается как аудио или видео";
// What the user is told when the file reads but holds no sound at all (a
// video without a sound track).
inline constexpr const char* kNoSoundMedia = "В файле нет звуковой дорожки — расшифровывать нечего";

// The ffmpeg arguments decode_pcm16k runs: the file's audio as mono 16 kHz
// f32le samples on the standard output.
std::vector<std::string> decode_args(const std::filesystem::path& path);

// Decodes through an ffmpeg child writing raw f32le samples to its output,
// read as they arrive. A raised cancel flag terminates ffmpeg and gives
// `Cancelled` within a quarter second; an ffmpeg that writes nothing for the
// silence limit is terminated and fails the decode. A failed ffmpeg gives
// kUnreadableMedia, or kNoSoundMedia when the file has no sound to give.
pipeline::Result<std::vector<float>> decode_pcm16k(const std::filesystem::path& path, const std::atomic<bool>& cancel);

}  // namespace ffmpeg
