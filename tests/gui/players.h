#pragma once
// The main window's players, each over a record of its own in the history:
// the record screen playing a WAV, the compress-only box a compressed film
// whose source is gone, the mini player a film, the video editor a screen
// recording; how a road reaches each from its record screen and
// reads the second it stands at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/screen_entry.h"
#include "history/entries.h"
#include "support/export_job.h"
#include "support/media.h"
#include "support/temp_env.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/page_road.h"

namespace guitest {

// Each record's length.
inline constexpr int kPlayerSeconds = 30;

struct Player {
    std::string name;
    std::filesystem::path file;
    std::string title;
    // From the record screen to the player shown.
    std::function<void(RealProgram&)> open;
    // The second the player stands at now.
    std::function<std::optional<double>(RealProgram&)> place;
};

// The second the video editor's counter shows (minutes, seconds, frames); none without an editor.
inline std::optional<double> editor_second(RealProgram& velmora) {
    static const std::regex counter("timer «Позиция (\\d+):(\\d\\d):(\\d\\d)»");
    const auto all = velmora.everything();
    std::smatch m;
    if (!std::regex_search(all, m, counter)) return std::nullopt;
    return std::stod(m[1]) * 60 + std::stod(m[2]) + std::stod(m[3]) / 30;
}

// The second of the record screen's slider, a thousandth of the length a step.
inline std::optional<double> slider_second(RealProgram& velmora) {
    const auto value = velmora.value("slider", "Позиция", std::chrono::seconds(0));
    if (!value) return std::nullopt;
    return *value / 1000 * kPlayerSeconds;
}

// The place the player reads, once the accessibility tree holds its clock
// (it may miss it for a moment as the page draws), or -1 when none comes.
inline double shown_place(RealProgram& velmora, const Player& player) {
    std::optional<double> place;
    (void)eventually(
            [&] {
                place = player.place(velmora);
                return place.has_value();
            },
            std::chrono::seconds(5));
    return place.value_or(-1);
}

// The first place the player reads other than 0 (the accessibility tree
// may read 0 for a moment as the page draws), or -1 when none comes.
inline double first_place(RealProgram& velmora, const Player& player) {
    double place = -1;
    (void)eventually(
            [&] {
                place = player.place(velmora).value_or(-1);
                return place > 0;
            },
            std::chrono::seconds(10));
    return place;
}

// A record in the history over `file`, titled `title`, with `extra` fields.
inline void place_player_record(const std::filesystem::path& file, const std::string& title, std::int64_t created,
                                const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json record{{"key", file.string()},
                          {"file", file.string()},
                          {"created_at", created},
                          {"title", title},
                          {"duration_sec", kPlayerSeconds},
                          {"utterances",
                           {{{"start", 0}, {"end", 2}, {"speaker", 0}, {"text", "Начало: " + title}},
                            {{"start", 3}, {"end", 9}, {"speaker", 0}, {"text", "Дальше: " + title}}}}};
    record.update(extra);
    testsupport::write_text(history::transcripts_dir() / (std::to_string(created) + "-" + title + ".json"),
                            record.dump());
}

// The records under `root` and their players.
inline std::vector<Player> place_player_records(const std::filesystem::path& root) {
    const std::filesystem::path dir = root / "Записи";
    std::filesystem::create_directories(dir);
    const auto wav = dir / "Планёрка.wav";
    testsupport::make_media({"-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kPlayerSeconds),
                             wav.string()});
    place_player_record(wav, "Планёрка", 1765100000);
    // Compressed, its source since deleted to save the room.
    const auto compressed = dir / "Лекция.mp4";
    testsupport::make_recording(compressed, kPlayerSeconds, 320, 180, 30, 1);
    place_player_record(dir / "Лекция (исходник).mp4", "Лекция", 1765150000,
                        {{"compress_only", true},
                         {"compressed", compressed.string()},
                         {"compressed_bytes", std::filesystem::file_size(compressed)}});
    const auto film = dir / "Интервью.mp4";
    testsupport::make_recording(film, kPlayerSeconds, 320, 180, 30, 1);
    place_player_record(film, "Интервью", 1765200000);
    const auto screen = root / "Видео" / "Экран.mp4";
    std::filesystem::create_directories(screen.parent_path());
    testsupport::make_recording(screen, kPlayerSeconds, 320, 180, 30, 2);
    place_screen_entry(screen, kPlayerSeconds, "Демо экрана");
    return {
            {"record screen", wav, "Планёрка", [](RealProgram&) {}, slider_second},
            {"compress-only box", compressed, "Лекция", [](RealProgram&) {}, slider_second},
            {"mini player", film, "Интервью",
             [](RealProgram& velmora) { ASSERT_TRUE(velmora.click("push button", "Плеер")) << velmora.everything(); },
             slider_second},
            {"editor", screen, "Демо экрана",
             [](RealProgram& velmora) {
                 ASSERT_TRUE(velmora.click("page tab", "Видео")) << velmora.everything();
                 ASSERT_TRUE(velmora.shows("Ширина кадра 320")) << velmora.everything();
             },
             editor_second},
    };
}

}  // namespace guitest
