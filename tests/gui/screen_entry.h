#pragma once
// A screen recording in the history as the recorder leaves it: its sound in
// the calls folder and the entry that names that sound and the video.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "record_files/lookup.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace guitest {

// "<stem>.wav" (`seconds` of a tone) and the entry titled `title` over it and
// `video`, with one line said ("Новая панель").
inline void place_screen_entry(const std::filesystem::path& video, int seconds,
                               const std::string& title = "Демо экрана", const std::string& stem = "Экран") {
    const std::filesystem::path wav = record_files::calls_dir() / (stem + ".wav");
    std::filesystem::create_directories(wav.parent_path());
    testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-ar",
                             "16000", "-ac", "1", wav.string()});
    testsupport::write_text(
            history::transcripts_dir() / ("1765000000-" + stem + ".json"),
            nlohmann::json{{"key", wav.string()},
                           {"file", wav.string()},
                           {"video", video.string()},
                           {"kind", "call"},
                           {"video_mode", "screen"},
                           {"video_call", false},
                           {"call_app", "Экран"},
                           {"created_at", 1765000000},
                           {"title", title},
                           {"duration_sec", seconds},
                           {"utterances", {{{"start", 0.5}, {"end", 2.5}, {"speaker", 0}, {"text", "Новая панель"}}}}}
                    .dump());
}

}  // namespace guitest
