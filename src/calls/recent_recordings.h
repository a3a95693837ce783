#pragma once
// The last finished recordings with the call program that made them, so a
// later transcription of the same file can label its entry as a call.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace calls {

struct RecentRecording {
    std::filesystem::path path;
    std::string call_app;
    std::string call_exe;
    std::optional<std::string> video;
};

inline constexpr std::size_t kRecentRecordings = 20;

// Remembers a finished recording; the oldest goes beyond 20.
void set_last_recording(const std::filesystem::path& path, const std::string& call_app, const std::string& call_exe,
                        const std::optional<std::string>& video);

// Labels the entry as a call from the oldest remembered recording of the same
// path (component by component); leaves it untouched when none matches.
void label_call_entry(nlohmann::json& entry, const std::filesystem::path& source);

// A copy of the list, oldest first.
std::vector<RecentRecording> recent_recordings();

}  // namespace calls
