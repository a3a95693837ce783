// The "Видео" tab of a screen recording in the real window (WebKitGTK,
// 1360 × 900): the stage, the timeline with blocks, each panel tab, the export
// footer and the filter dialog, and in narrower windows the panel's drawer, show their texts, and their pictures are
// saved under the build folder (video/) for people to look at; in each the stage's video and its camera, paused
// where the scene left them, show their frames. Before them a music block's sound loads in the web view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/screen_entry.h"
#include "gui/shot_probe.h"
#include "history/entries.h"
#include "record_files/lookup.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "support/export_job.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;

class VideoShots : public testsupport::TempEnvTest {};

// More than a handful of colours: the web view has painted the window, not just its background.
bool drawn(const fs::path& shot) {
    const auto colours = testsupport::run_process({"/usr/bin/identify", "-format", "%k", shot.string()});
    return colours.exit_code == 0 && std::atoi(colours.out.c_str()) > 16;
}

// A screen recording as the recorder leaves it: video, camera track, call WAV, mouse trail, history entry.
void place_recording(const testsupport::TempEnv& env) {
    const fs::path video = env.root() / "Видео" / "Экран.mp4";
    fs::create_directories(video.parent_path());
    testsupport::make_recording(video, 6, 640, 360, 30, 1);
    const auto [camera, side] = record_files::camera_paths(video);
    fs::create_directories(camera.parent_path());
    testsupport::make_media({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=30:duration=6", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", camera.string()});
    ASSERT_TRUE(record_files::write_camera_info(side, {320, 240, 0, ""}));
    guitest::place_screen_entry(video, 6);
    std::string trail = R"({"v":1,"w":640,"h":360,"cursor":"hidden"})"
                        "\n";
    for (int t = 0; t <= 6000; t += 100)
        trail += "[" + std::to_string(t) + "," + std::to_string(100 + t / 20) + "," + std::to_string(80 + t / 40) +
                 "," + (t == 1500 || t == 4500 ? "1" : "0") + ",1,0]\n";
    testsupport::write_text(record_files::calls_dir() / "Экран.cursor.jsonl", trail);
    testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=660:duration=6", "-c:a", "aac",
                             (record_files::calls_dir() / "Экран.video-music-1.m4a").string()});
    testsupport::write_text(
            env.data_dir() / "config.json",
            nlohmann::json{{"onboarding", {{"completed", true}}}, {"ui", {{"notes_seen", VELMORA_VERSION_LINE}}}}
                    .dump());
}

// Whether most of these window points of the picture are lit: the video
// there shows its frame, not black.
testing::AssertionResult pictured(const fs::path& shot, const nlohmann::json& points) {
    if (!points.is_array() || points.empty()) return testing::AssertionFailure() << "nothing of it is on top";
    std::string format;
    for (const auto& p : points) {
        const std::string at = "p{" + std::to_string(p[0].get<int>()) + "," + std::to_string(p[1].get<int>()) + "}";
        format += "%[fx:max(" + at + ".r,max(" + at + ".g," + at + ".b))] ";
    }
    const auto read = testsupport::run_process({"/usr/bin/convert", shot.string(), "-format", format, "info:"});
    std::istringstream values(read.out);
    std::size_t lit = 0;
    for (double v = 0; values >> v;)
        if (v > 0.25) ++lit;
    if (read.exit_code == 0 && 2 * lit >= points.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << lit << " of " << points.size() << " points lit: " << read.out << read.err;
}

struct Scene {
    std::string name;
    std::vector<std::string> parts;
    int width = 1360;
    bool covered = false;  // a dialog or the drawer lies over the stage: its picture is not looked at
};

// Two pictures of the window a second apart differ in less than 1 % of the
// pixels (the animated background drifts) and it is drawn: the web view has
// settled (a window just resized is drawn late, part by part).
bool settled(const std::string& id, const fs::path& shot) {
    const fs::path again = shot.string() + ".again.png";
    if (testsupport::run_process({"/usr/bin/import", "-window", id, shot.string()}).exit_code != 0) return false;
    std::this_thread::sleep_for(1000ms);
    if (testsupport::run_process({"/usr/bin/import", "-window", id, again.string()}).exit_code != 0) return false;
    const auto differ = testsupport::run_process(
            {"/usr/bin/compare", "-fuzz", "10%", "-metric", "AE", shot.string(), again.string(), "null:"});
    fs::remove(again);
    const auto size = testsupport::run_process({"/usr/bin/identify", "-format", "%[fx:w*h]", shot.string()});
    const double pixels = std::atof(differ.err.c_str());
    return differ.exit_code <= 1 && pixels < std::atof(size.out.c_str()) / 100 && drawn(shot);
}

// Runs the probe's scene set `set` ("wide" or "narrow"), checks each scene's
// text holds its parts and saves its picture; the window is set to each
// scene's width before the scene is drawn.
void picture_scenes(const testsupport::TempEnv& env, const std::string& set, const std::vector<Scene>& scenes) {
    place_recording(env);
    // Without compositing the GL video sink leaves every video black; frames go through system memory.
    ::setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", 1);
    guitest::ShotProbe probe(env.root(), VELMORA_VIDEO_SHOTS, "video", {set});
    ASSERT_TRUE(probe.find_window()) << probe.output();
    const std::string& id = probe.window();
    const auto resize = [&](int width) {
        const std::string geometry = "0,-1,-1," + std::to_string(width) + ",900";
        return testsupport::run_process({"/usr/bin/wmctrl", "-i", "-r", id, "-e", geometry}).exit_code == 0;
    };
    if (scenes.front().width != 1360) {
        ASSERT_TRUE(resize(scenes.front().width));
    }
    // The editor opens before any scene; a recording it cannot open ends the probe with its status.
    const auto opened = probe.step("opened", 300s);
    ASSERT_TRUE(opened) << probe.output();
    ASSERT_EQ(*opened, "ready ") << probe.output();
    // The program is asked to play a music block's copy once it plays, and takes the wish.
    std::optional<nlohmann::json> media;
    ASSERT_TRUE(eventually(
            [&] {
                const auto steps = guitest::probe_steps(probe.output());
                if (steps.count("timeout")) return true;
                return (media = probe.step("media", 0s)).has_value();
            },
            60s))
            << probe.output();
    ASSERT_TRUE(media && media->is_object()) << "the music was not asked for: " << probe.output();
    EXPECT_TRUE(media->value("answered", false)) << *media;
    EXPECT_TRUE(media->value("path", std::string()).ends_with("Экран.video-music-1.m4a")) << *media;
    EXPECT_EQ(media->value("elements", -1), 0) << "no sound element of the page's: " << *media;
    // Paused, the program is told the music stopped.
    EXPECT_TRUE(probe.step("media closed", 60s)) << probe.output();
    for (size_t i = 0; i < scenes.size(); ++i) {
        const auto& [name, parts, width, covered] = scenes[i];
        const auto text = probe.step(name, 300s);
        ASSERT_TRUE(text) << probe.output();
        EXPECT_TRUE(guitest::shows(*text, parts)) << name;
        const fs::path shot = probe.picture(name);
        EXPECT_TRUE(probe.picture_repainted(name, 60s)) << name << ": the window is repainted";
        ASSERT_TRUE(eventually([&] { return settled(id, shot); }, 60s)) << name << ": the window settles";
        if (!covered) {
            const auto stage = guitest::probe_steps(probe.output())[name + " stage"];
            // The video's frame is painted once the web view's media pipeline
            // has decoded it, which a busy machine delays past a still window.
            (void)eventually(
                    [&] {
                        return settled(id, shot) && pictured(shot, stage["video"]) && pictured(shot, stage["camera"]);
                    },
                    30s);
            EXPECT_TRUE(pictured(shot, stage["video"])) << name << ": the video shows its frame";
            EXPECT_TRUE(pictured(shot, stage["camera"])) << name << ": the camera shows its frame";
        }
        if (i + 1 < scenes.size() && scenes[i + 1].width != width) {
            ASSERT_TRUE(resize(scenes[i + 1].width));
        }
        probe.taken(name);
    }
    EXPECT_EQ(probe.wait(60s), 0) << probe.output();
}

TEST_F(VideoShots, EditorScenesShowTheirTextsAndArePictured) {
    picture_scenes(
            env, "wide",
            {
                    {"video-stage", {"КАДР", "Размер", "Фон", "Обои", "МАКЕТ", "Выгрузить"}},
                    {"video-timeline", {"вырезано", "×1,8", "Размытие"}},
                    {"video-block", {"ПРИБЛИЖЕНИЕ", "Следовать за курсором", "Удалить блок"}},
                    {"video-cursor", {"Показывать курсор", "КЛИКИ", "Кольцо"}},
                    {"video-sound", {"ЗВУК", "Звук ролика", "Фильтры"}},
                    {"video-camera", {"Показывать камеру", "Круг", "Размер", "Обводка"}},
                    {"video-export", {"Выгружаю…\u00a042\u00a0%", "Отменить"}},
                    {"video-export-error", {"Не выгрузилось. Не найден FFmpeg — без него выгрузка не работает."}},
                    {"video-filters",
                     {"Добавить фильтр", "Компрессор", "Прослушать", "Как было", "Готово"},
                     1360,
                     true},
            });
}

// Below 1040 px the panel is a drawer; its button and the export button sit in the header.
TEST_F(VideoShots, NarrowWindowsShowThePanelAsADrawer) {
    picture_scenes(env, "narrow",
                   {
                           {"video-narrow", {"Выгрузить\nНастройки видео", "вырезано"}, 960},
                           {"video-narrow-drawer", {"Настройки видео", "КАДР", "Фон", "МАКЕТ"}, 960, true},
                           {"video-narrowest-drawer", {"Настройки видео", "ЗВУК", "Звук ролика"}, 720, true},
                   });
}

}  // namespace
