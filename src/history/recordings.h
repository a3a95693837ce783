#pragma once
// Bringing a recording's entry up to date once the recording is over or found
// broken: the finished video attached, or the call marked as interrupted.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"

namespace history {

// Writes the patch into the entry of `key` (pending video markers removed),
// announces it with "history:added" and, by the user's preference, asks the
// main window to open the recording in the editor.
void attach_screen_video(lib::App& app, std::string_view key, const nlohmann::json& patch);

// Marks the entry whose key is exactly `path` as interrupted, with the
// duration of its WAV file.
void mark_interrupted_call(lib::App& app, const std::filesystem::path& path);

// The key of an entry whose recording a session's end closed (while it
// recorded or while it was finished): nothing of it was cut by a crash.
inline constexpr const char* kClosedAtExit = "closed_at_exit";

// Marks the entry whose key is exactly `path` as closed by a session's end
// (no longer in progress, not interrupted), with the duration of its WAV file.
void mark_closed_at_exit_call(lib::App& app, const std::filesystem::path& path);

// Marks the entry whose key is exactly `path` as a finished recording (no
// longer in progress, not interrupted), with the duration of its WAV file:
// it was stopped, and only its finish was cut.
void mark_stopped_call(lib::App& app, const std::filesystem::path& path);

// Seconds of a WAV file from its header: frames over the sample rate.
lib::Result<float> wav_duration(const std::filesystem::path& path);

}  // namespace history
