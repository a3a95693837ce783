/*
 * Runs picture and music imports against a temporary recording and checks which picked files are
 * accepted, where the copies land and what error comes back otherwise. The fixture puts a
 * recording and its history entry on disk, and a helper lays out the file to be picked. A picked
 * file is judged by its extension and its first bytes, and its copy gets a name derived from the
 * recording's key. The last test repeats the round, project saving included, with the longest
 * possible recording name.
 */
#include "video_edit/imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "record_files/lookup.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "video_edit/project.h"
#include "video_edit/work_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

// Only the leading signature is real. The rest is plain text, so an import that accepts it cannot
// have decoded the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of png";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jpeg";

class Imports : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Lookups are cached for the whole process, so results from an earlier test's folders must
        // go before this recording is looked up.
        record_files::clear_record_cache();
        key = (record_files::calls_dir() / "созвон.wav").string();
        write_text(key, "wav");
        write_text(history::transcripts_dir() / "e.json", json{{"key", key}, {"video", "/v/Экран.mp4"}}.dump());
    }
    fs::path source(const std::string& name, const std::string& bytes) {
        const fs::path p = env.root() / "picked" / name;
        write_text(p, bytes);
        return p;
    }
    std::string key;
};

TEST(Sniff, FirstBytesDecide) {
    testsupport::TempEnv env;
    // Extension and bytes must agree: PNG bytes pass as png but not as jpg, and the extension has
    // to be in lower case already. Container marks need all twelve bytes, so RIFF1234WEB fails by
    // one. For mp3, FF E3 passes because the top three bits of the second byte are set, while FF
    // 00 fails; aac is stricter and refuses FF E3 but takes FF F1.
    const struct {
        std::string bytes;
        std::string ext;
        bool image, audio;
    } cases[] = {
            {kPng, "png", true, false},
            {kPng, "jpg", false, false},
            {kJpeg, "jpeg", true, false},
            {"RIFF1234WEBP", "webp", true, false},
            {"RIFF1234WEB", "webp", false, false},
            {"BM", "bmp", true, false},
            {kPng, "PNG", false, false},
            {"\xFF\xFB\x90", "mp3", false, true},
            {std::string("\xFF\x00", 2), "mp3", false, false},
            {"ID3\x04", "aac", false, true},
            {"\xFF\xF1", "aac", false, true},
            {"\xFF\xE3", "aac", false, false},
            {"\xFF\xE3", "mp3", false, true},
            {"xxxxftypM4A", "m4a", false, true},
            {"RIFF1234WAVE", "wav", false, true},
            {"RIFF1234WAV", "wav", false, false},
            {"OggS", "opus", false, true},
            {"fLaC", "flac", false, true},
            {"fLaC", "txt", false, false},
    };
    // The counter moves on while the file is named, so a failure message shows one more than the
    // name: the case stored in f0 is reported as 1.
    int i = 0;
    for (const auto& c : cases) {
        const fs::path file = env.root() / ("f" + std::to_string(i++));
        write_text(file, c.bytes);
        EXPECT_EQ(video_edit::sniff_image(file, c.ext), c.image) << c.ext << " " << i;
        EXPECT_EQ(video_edit::sniff_audio(file, c.ext), c.audio) << c.ext << " " << i;
    }
    EXPECT_FALSE(video_edit::sniff_image(env.root() / "missing.png", "png"));
}

TEST_F(Imports, RefusalsTouchNoFile) {
    fs::create_directories(env.root() / "picked" / "folder.png");
    // Both spellings of a network path are refused for their place, before anyone asks whether the
    // file exists. The file named just .png has no extension as std::filesystem sees it, so it
    // fails the type check despite its PNG bytes. An empty file and a folder both count as not
    // found.
    const struct {
        std::string from;
        std::string error;
    } cases[] = {
            {"//server/share/a.png", "Картинка должна лежать на этом компьютере."},
            {"\\\\server\\a.png", "Картинка должна лежать на этом компьютере."},
            {source("a.gif", "GIF89a").string(), "Нужна картинка: PNG, JPG, WebP или BMP."},
            {source(".png", kPng).string(), "Нужна картинка: PNG, JPG, WebP или BMP."},
            {source("empty.png", "").string(), "Картинка не найдена."},
            {(env.root() / "picked" / "folder.png").string(), "Картинка не найдена."},
            {source("png.jpg", kPng).string(), "Файл не похож на картинку."},
    };
    for (const auto& c : cases) {
        const auto got = video_edit::import_background(key, c.from);
        ASSERT_FALSE(got.ok()) << c.from;
        EXPECT_EQ(got.error(), c.error) << c.from;
    }
    EXPECT_FALSE(video_edit::bg_file_name(key));
    EXPECT_EQ(video_edit::import_background("/not/a/key.wav", source("b.png", kPng).string()).error(),
              record_files::kNotOurs);
}

TEST_F(Imports, PictureSizeLimit) {
    std::string big = kJpeg;
    // The limit is inclusive: a file of exactly kMaxPictureBytes is taken, and the single byte
    // added below makes it too large.
    big.resize(video_edit::kMaxPictureBytes, 'x');
    ASSERT_TRUE(video_edit::import_background(key, source("max.jpg", big).string()).ok());
    big.push_back('x');
    EXPECT_EQ(video_edit::import_background(key, source("big.jpg", big).string()).error(),
              "Картинка больше 40 МБ — выберите поменьше.");
}

TEST_F(Imports, ANewPictureReplacesTheOldOneOfAnyExtension) {
    const auto first = video_edit::import_background(key, source("PHOTO.JPEG", kJpeg).string());
    ASSERT_TRUE(first.ok()) << first.error();
    // The extension is lowered for the copy, but jpeg is kept as it is and not turned into jpg.
    EXPECT_EQ(*first, video_edit::bg_name(key, "jpeg").string());
    const auto second = video_edit::import_background(key, source("p.png", kPng).string());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(testsupport::read_text(*second), kPng);
    // The copies differ in extension, so writing the new one does not overwrite the old one; it
    // has to be removed separately or the recording would have two pictures.
    EXPECT_FALSE(fs::exists(video_edit::bg_name(key, "jpeg")));
    EXPECT_FALSE(fs::exists(*second + ".part"));
}

TEST_F(Imports, MusicNumbersCountPerExtensionUpTo999) {
    const auto mp3 = source("Песня.mp3", "ID3 tune").string();
    const auto one = video_edit::import_music(key, mp3);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ((*one)["file"], "созвон.video-music-1.mp3");
    EXPECT_EQ((*one)["name"], "Песня");
    EXPECT_EQ((*video_edit::import_music(key, mp3))["file"], "созвон.video-music-2.mp3");
    // Numbering starts again for another extension, so the first wav gets 1 although two mp3
    // copies exist.
    EXPECT_EQ((*video_edit::import_music(key, source("a.wav", "RIFF1234WAVEfmt").string()))["file"],
              "созвон.video-music-1.wav");
    EXPECT_EQ(video_edit::import_music(key, source("text.mp3", "just text").string()).error(),
              "Файл не похож на звук.");

    // Numbers 1 and 2 were taken by the imports above, so these empty files use up the remaining
    // mp3 numbers.
    for (int n = 3; n <= 999; ++n)
        write_text(video_edit::work_file(key, "video-music-" + std::to_string(n) + ".mp3"), "");
    EXPECT_EQ(video_edit::import_music(key, mp3).error(), "Музыки у записи слишком много.");
    // 999 mp3 copies and one wav make 1000, so the limit applies to each extension and not to the
    // total.
    EXPECT_EQ(video_edit::music_copies(key).size(), 1000u);
}

// The block's length comes with the copy: what ffprobe tells, 0 for a file it cannot read.
TEST_F(Imports, MusicComesWithItsLength) {
    const fs::path tune = env.root() / "picked" / "Мелодия.wav";
    fs::create_directories(tune.parent_path());
    testsupport::make_clip(tune, 2.5);
    const auto real = video_edit::import_music(key, tune.string());
    ASSERT_TRUE(real.ok()) << real.error();
    // The clip is made 2.5 seconds long and the length is reported in milliseconds; the tolerance
    // leaves room for the clip not being cut exactly.
    EXPECT_NEAR((*real)["dur"].get<double>(), 2500, 60) << *real;
    EXPECT_EQ((*video_edit::import_music(key, source("Песня.mp3", "ID3 tune").string()))["dur"], 0);
}

// A recording named as long as the file system allows keeps every editor
// file beside it: project, picture, music, a project set aside as unreadable.
TEST_F(Imports, TheLongestRecordingNameTakesEveryEditorFile) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    // 250 bytes and the five of a.wav make 255, the usual Linux limit for one file name. Any
    // suffix added to the unshortened name would no longer fit.
    const std::string long_key = (record_files::calls_dir() / (ya + "a.wav")).string();
    write_text(long_key, "wav");
    const fs::path video = env.root() / "videos" / (ya + "a.mp4");
    write_text(video, "video");
    write_text(history::transcripts_dir() / "long.json", json{{"key", long_key}, {"video", video.string()}}.dump());

    const auto saved = video_edit::save_project(long_key, {{"v", 2}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*video_edit::open_project(long_key))["project"], json({{"v", 2}}));
    const auto picture = video_edit::import_background(long_key, source("p.png", kPng).string());
    ASSERT_TRUE(picture.ok()) << picture.error();
    EXPECT_EQ(testsupport::read_text(*picture), kPng);
    const auto music = video_edit::import_music(long_key, source("Песня.mp3", "ID3 tune").string());
    ASSERT_TRUE(music.ok()) << music.error();
    EXPECT_EQ(video_edit::music_copies(long_key).size(), 1u);
    // A three-digit number with a four-letter extension gives the longest music name, so the names
    // are checked up to 999 without writing the files.
    for (int n = 2; n <= 999; ++n) {
        const auto name = video_edit::work_file(long_key, "video-music-" + std::to_string(n) + ".flac");
        ASSERT_LE(name.filename().native().size(), 255u);
    }

    const fs::path project = video_edit::project_path(long_key);
    // Each opening moves the broken project away, which frees the path for the next round. The
    // third one lands under .bad.3, so the project's own name must leave room for that suffix too.
    for (int n = 1; n <= 3; ++n) {
        write_text(project, "{oops");
        ASSERT_TRUE(video_edit::open_project(long_key).ok());
        EXPECT_FALSE(fs::exists(project));
    }
    EXPECT_EQ(testsupport::read_text(project.string() + ".bad.3"), "{oops");
    for (const auto& e : fs::directory_iterator(project.parent_path()))
        EXPECT_LE(e.path().filename().native().size(), 255u);
}

}  // namespace
