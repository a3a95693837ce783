/*
 * Exercises opening and saving a recording's video project, along with the cursor trail and camera
 * track that belong to it. The fixture links a recording to a video through a history entry, and
 * the tests then place files where the editor looks for them. Opening returns a saved project, or
 * null together with defaults for a new one; content that cannot be used is moved aside first.
 * Saving checks the new project and the file already there before replacing it. Several tests
 * therefore compare file contents as well as results.
 */
#include "video_edit/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "live_filters/chain.h"
#include "record_files/lookup.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "video_edit/defaults.h"
#include "video_edit/work_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class Project : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        record_files::clear_record_cache();
        key = (record_files::calls_dir() / "созвон.wav").string();
        video = env.root() / "videos" / "Экран.mp4";
        write_text(key, "wav");
        // These 11 bytes are the source size expected when the project is opened.
        write_text(video, "video bytes");
        write_text(history::transcripts_dir() / "e.json",
                   json{{"key", key}, {"video", video.string()}, {"mic_live", {{"ns", true}}}}.dump());
    }
    fs::path file() const { return video_edit::project_path(key); }
    std::string key;
    fs::path video;
};

TEST_F(Project, SavedProjectsComeBackAndNewOnesGetTheDefaults) {
    auto opened = video_edit::open_project(key);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE((*opened)["project"].is_null());
    // Defaults are an object, here an empty one, while there is no saved project. Once one exists
    // they are null, so they cannot be laid over the user's edits.
    EXPECT_EQ((*opened)["defaults"], json::object());
    EXPECT_EQ((*opened)["source"]["exists"], true);
    EXPECT_EQ((*opened)["source"]["size"], 11);
    // The bound is a date in late 2023 counted in milliseconds; a time given in seconds would be
    // about a thousand times smaller and fail.
    EXPECT_GT((*opened)["source"]["mtime"].get<std::uint64_t>(), 1700000000000u);
    EXPECT_EQ((*opened)["mic_live"], json({{"ns", true}}));
    EXPECT_EQ((*opened)["imported"], false);

    ASSERT_TRUE(video_edit::save_project(key, json::parse(R"({"v":2,"b":[1],"a":"x"})")));
    // Keys come out sorted because nlohmann::json keeps objects in an ordered map, so the order in
    // which they were given is lost.
    EXPECT_EQ(read_text(file()), "{\n  \"a\": \"x\",\n  \"b\": [\n    1\n  ],\n  \"v\": 2\n}");
    opened = video_edit::open_project(key);
    EXPECT_EQ((*opened)["project"], json::parse(R"({"v":2,"b":[1],"a":"x"})"));
    EXPECT_TRUE((*opened)["defaults"].is_null());
}

TEST_F(Project, SavesAreCheckedBeforeAnythingIsWritten) {
    // The bare object takes 16 bytes, so the filler has 1048560 and the compact text comes to
    // exactly 1048576, which is accepted; one more x is refused. The limit applies to the compact
    // form, although the file is written with indentation.
    const std::string filler = std::string(1048576 - std::string(R"({"pad":"","v":2})").size(), 'x');
    // The refused projects must stay ahead of the accepted ones, because the loop expects no file
    // on disk after a refusal and a successful save would leave one. The version has to be the
    // integer 2: neither 2.0 nor a string will do. A source path must match the recording's video,
    // and null counts as a mismatch, but a project with no source at all is accepted.
    const struct {
        json project;
        std::string error;
    } cases[] = {
            {json::array(), "Правка не сохранилась: неверный формат."},
            {json::parse(R"({"v":2.0})"), "Правка не сохранилась: неизвестная версия."},
            {json::parse(R"({"v":"2"})"), "Правка не сохранилась: неизвестная версия."},
            {json::parse(R"({"v":1})"), "Правка не сохранилась: неизвестная версия."},
            {json::parse(R"({"v":3})"), "Правка не сохранилась: неизвестная версия."},
            {{{"v", 2}, {"pad", filler + "x"}}, "Правка не сохранилась: слишком большая."},
            {{{"v", 2}, {"source", {{"path", (env.root() / "videos" / "Окно.mp4").string()}}}},
             "Правка не сохранилась: она от другого ролика."},
            {{{"v", 2}, {"source", {{"path", nullptr}}}}, "Правка не сохранилась: она от другого ролика."},
            {{{"v", 2}, {"source", {{"path", video.string()}}}}, ""},
            {{{"v", 2}, {"pad", filler}}, ""},
    };
    for (const auto& c : cases) {
        const auto saved = video_edit::save_project(key, c.project);
        EXPECT_EQ(saved ? "" : saved.error(), c.error) << c.project.dump().substr(0, 40);
        EXPECT_EQ(fs::exists(file()), c.error.empty());
    }
    const auto foreign = video_edit::save_project("/nowhere.wav", {{"v", 2}});
    EXPECT_EQ(foreign.error(), record_files::kNotOurs);
}

TEST_F(Project, NewerProjectsAreNeverTouched) {
    write_text(file(), R"({"v":3,"mine":true})");
    const auto opened = video_edit::open_project(key);
    // The caller gets only a marker instead of the content, and no defaults, so a newer project is
    // not mistaken for an empty one.
    EXPECT_EQ((*opened)["project"], json({{"newer", true}}));
    EXPECT_TRUE((*opened)["defaults"].is_null());
    const auto saved = video_edit::save_project(key, {{"v", 2}});
    EXPECT_EQ(saved.error(), "Правку сохранила более новая версия Вельморы — обновите программу.");
    // The refused save was valid in itself; it is the version already on disk that stops it, and
    // the file keeps its exact bytes.
    EXPECT_EQ(read_text(file()), R"({"v":3,"mine":true})");
}

TEST_F(Project, BrokenProjectsAreSetAsideWithoutReplacingOlderOnes) {
    // A version of the wrong type makes the file broken, not newer, so it is moved away and a
    // fresh project opens. The first one gets .bad and the following ones .bad.2, .bad.3 and
    // .bad.4, so no earlier copy is overwritten.
    for (const std::string broken : {R"({"v":2.0})", R"({"v":"2"})", "", "[2]"}) {
        write_text(file(), broken);
        const auto opened = video_edit::open_project(key);
        ASSERT_TRUE(opened.ok());
        EXPECT_TRUE((*opened)["project"].is_null()) << broken;
        EXPECT_TRUE((*opened)["defaults"].is_object()) << broken;
        EXPECT_FALSE(fs::exists(file())) << broken;
    }
    EXPECT_EQ(read_text(file().string() + ".bad"), R"({"v":2.0})");
    EXPECT_EQ(read_text(file().string() + ".bad.2"), R"({"v":"2"})");
    EXPECT_EQ(read_text(file().string() + ".bad.4"), "[2]");
    EXPECT_EQ(testsupport::log_entries_starting("WARN правка ролика: файл проекта не читается").size(), 4u);

    // A save over a file that does not parse keeps that file too.
    write_text(file(), "{oops");
    ASSERT_TRUE(video_edit::save_project(key, {{"v", 2}}));
    EXPECT_EQ(read_text(file().string() + ".bad.5"), "{oops");
}

TEST_F(Project, AnUnreadableProjectIsAnErrorNotANewProject) {
    // A folder at the project's path makes opening fail, whereas bad content is set aside. It
    // stays where it is, and the caller must not go on as if the project were new.
    fs::create_directories(file());
    const auto opened = video_edit::open_project(key);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "Правка не читается: на месте файла лежит папка");
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(Project, NewProjectsAreSeededFromTheDefaults) {
    const auto dir = video_defaults::defaults_dir();
    write_text(dir / "defaults.json",
               R"({"background":{"kind":"image"},"sound":{"filters":{"mic":[{"type":"vst3","id":"gate1"},)"
               R"({"type":"vst3","id":"Bad"},{"type":"eq","id":"eq"}],"mix":[{"type":"vst3","id":"comp"}]}}})");
    // Two default pictures are present, and the jpeg is the one expected to be copied.
    write_text(dir / "bg.jpeg", "jpeg picture");
    write_text(dir / "bg.webp", "webp picture");
    write_text(dir / "defaults.video-vst-gate1.state", "gate");
    write_text(dir / "defaults.video-vst-comp.state", "comp");
    // The recording already has a state for comp, so seeding must leave it alone; gate1 has none
    // and gets the one from the defaults.
    write_text(live_filters::vst_state_path(key, "comp"), "own comp");
    // Copies are listed in the text order of their names, so 10 comes before 2. The txt file and
    // the folder with a music name are left out.
    write_text(video_edit::work_file(key, "video-music-10.mp3"), "m");
    write_text(video_edit::work_file(key, "video-music-2.mp3"), "m");
    write_text(video_edit::work_file(key, "video-music-1.mp3"), "m");
    write_text(video_edit::work_file(key, "video-music-3.txt"), "m");
    fs::create_directories(video_edit::work_file(key, "video-music-4.mp3"));

    const auto opened = video_edit::open_project(key);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ((*opened)["bg"], video_edit::bg_name(key, "jpeg").string());
    EXPECT_EQ(read_text(video_edit::bg_name(key, "jpeg")), "jpeg picture");
    EXPECT_EQ(read_text(live_filters::vst_state_path(key, "gate1")), "gate");
    EXPECT_EQ(read_text(live_filters::vst_state_path(key, "comp")), "own comp");
    EXPECT_FALSE(fs::exists(live_filters::vst_state_path(key, "Bad")));
    const auto music = [&](const char* n) { return video_edit::work_file(key, n).string(); };
    EXPECT_EQ((*opened)["music"],
              json({music("video-music-1.mp3"), music("video-music-10.mp3"), music("video-music-2.mp3")}));
}

TEST_F(Project, CursorTrailAndCameraTrack) {
    // A recording without a trail gives an empty text and no error.
    EXPECT_EQ(*video_edit::read_cursor(key), "");
    write_text(video_edit::cursor_log_path(key), "{\"t\":0}\n");
    EXPECT_EQ(*video_edit::read_cursor(key), "{\"t\":0}\n");
    // The line has seven characters and a newline, hence 8 bytes.
    EXPECT_EQ((*video_edit::open_project(key))["cursor_bytes"], 8);

    EXPECT_TRUE(video_edit::camera_info(key)->is_null());
    // Old layout beside the video: moved into the work folder of the video, not of the WAV.
    write_text(video.parent_path() / "Экран.camera.json", R"({"w":640,"h":480,"offset_ms":-120})");
    // The description alone is not enough: the track is reported only once the camera video lies
    // beside it.
    EXPECT_TRUE(video_edit::camera_info(key)->is_null());
    write_text(video.parent_path() / "Экран.camera.mp4", "camera");
    const auto camera = video_edit::camera_info(key);
    ASSERT_TRUE(camera.ok()) << camera.error();
    const fs::path moved = video.parent_path() / ".velmora" / "Экран.camera.mp4";
    EXPECT_EQ(*camera, json({{"path", moved.string()}, {"w", 640}, {"h", 480}, {"offset_ms", -120}}));
}

// A project or a cursor trail that is no file of ours (a FIFO, a link, a
// device, megabytes past the bound) is refused at once and set aside: the
// editor opens a fresh project, the recording plays without cursor effects.
TEST_F(Project, WhatIsNoProjectOrTrailOfOursIsSetAsideAtOnce) {
    // A valid project on purpose: if the link were followed, it would open normally and the null
    // check below would fail.
    const fs::path elsewhere = env.root() / "elsewhere.json";
    write_text(elsewhere, R"({"v":2})");
    // Each kind would trouble a plain read in its own way. Opening a FIFO waits for a writer,
    // /dev/zero never ends, and a link can lead to someone else's file. The sparse file has a
    // length of 209715200 bytes but takes up almost no disk space.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> lay_out;
    } kinds[] = {
            {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
            {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
            {"a link out of the folder", [&](const fs::path& f) { fs::create_symlink(elsewhere, f); }},
            {"a sparse file of 200 MB",
             [](const fs::path& f) {
                 write_text(f, "{");
                 fs::resize_file(f, 200ull << 20);
             }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // Clearing the files set aside in the previous round keeps the names fixed; otherwise the
        // second project would go to .bad.2 and the checks would look at the old one.
        for (const auto& aside : {file().string() + ".bad", video_edit::cursor_log_path(key).string() + ".broken"})
            fs::remove(aside);
        kind.lay_out(file());
        kind.lay_out(video_edit::cursor_log_path(key));
        const auto began = std::chrono::steady_clock::now();
        const auto opened = video_edit::open_project(key);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_TRUE((*opened)["project"].is_null());
        // symlink_status looks at the link itself. A plain exists would follow it and answer for
        // the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
        EXPECT_TRUE(fs::exists(fs::symlink_status(file().string() + ".bad")));
        const auto trail = video_edit::read_cursor(key);
        ASSERT_TRUE(trail.ok()) << trail.error();
        EXPECT_EQ(*trail, "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(video_edit::cursor_log_path(key))));
        EXPECT_TRUE(fs::exists(fs::symlink_status(video_edit::cursor_log_path(key).string() + ".broken")));
        // One time limit covers both the project and the trail, so neither read may wait for a
        // writer or run through endless data.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
    // One warning for the trail of each of the four kinds.
    EXPECT_EQ(testsupport::log_entries_starting("WARN правка ролика: след мыши не читается (").size(), 4u);
    // Setting the link aside must move only the link and leave the file it points to unchanged.
    EXPECT_EQ(read_text(elsewhere), R"({"v":2})");
}

}  // namespace
