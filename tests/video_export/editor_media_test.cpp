// The timeline's thumbnail strip and separate tracks with the real ffmpeg:
// geometry, reuse, names, pruning, and the failures the user sees.
#include "video_export/editor_media.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ffmpeg/locate.h"
#include "record_files/tracks.h"
#include "support/export_job.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "video_edit/thumbs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ThumbGeometry, TileWidthsStemsAndTimes) {
    // Tiles are 90 high and the width follows the picture's shape: 1080x1920 gives 50.6 and
    // becomes 50, 2560x1080 gives 213.3 and becomes 214, the nearest even numbers. Extreme shapes
    // are clamped: 3840x360 would be 960 wide and stops at 320, 360x3840 would be about 8 and is
    // raised to 16.
    EXPECT_EQ(video_export::thumb_tile_width(1920, 1080), 160u);
    EXPECT_EQ(video_export::thumb_tile_width(1080, 1920), 50u);
    EXPECT_EQ(video_export::thumb_tile_width(2560, 1080), 214u);
    EXPECT_EQ(video_export::thumb_tile_width(3840, 360), 320u);
    EXPECT_EQ(video_export::thumb_tile_width(360, 3840), 16u);
    // The stem keeps letters and digits, Cyrillic included, and drops spaces, dots and brackets.
    // It is cut at 40 characters, and a name that leaves nothing usable, such as invalid UTF-8,
    // falls back to "video".
    EXPECT_EQ(video_export::thumb_stem("/v/Запись 12.05 (финал).mp4"), "Запись1205финал");
    EXPECT_EQ(video_export::thumb_stem("/v/" + std::string(50, 'a') + ".mp4"), std::string(40, 'a'));
    EXPECT_EQ(video_export::thumb_stem(std::string("/v/\xff\xfe.mp4")), "video");

    ffmpeg::Probe media;
    media.duration_ms = 10000;
    // Each time is the middle of its share of the film: 10 s in 4 parts gives 2.5 s each, so the
    // first lies at 1.25 s.
    EXPECT_DOUBLE_EQ(video_edit::thumb_times(media, 4)[0], 1.25);
    media.stream_duration_ms = 7000;  // the picture ends 3 s before the container
    const auto capped = video_edit::thumb_times(media, 4);
    // The spacing still follows the 10 s container, so the last middle would be 8.75 s, where
    // there is no picture. It is pulled back to 0.3 s before the stream's end, 7 - 0.3 = 6.7,
    // while the third stays at 6.25.
    EXPECT_DOUBLE_EQ(capped[3], 6.7);
    EXPECT_DOUBLE_EQ(capped[2], 6.25);
    media.duration_ms = 200;
    media.stream_duration_ms.reset();
    // At 200 ms the same 0.3 s margin would give a negative limit, so the times stop at zero.
    for (const double t : video_edit::thumb_times(media, 3)) EXPECT_EQ(t, 0.0);
}

// Holds a recording path and the services that resolve to it. The path names no file until a test
// calls make_recording or writes there, which lets the same fixture cover missing and unreadable
// videos.
class EditorMedia : public testsupport::TempEnvTest {
protected:
    fs::path video = env.root() / "Экран 1.mp4";
    // Must stay declared after video: members are initialised in declaration order and this one
    // reads the path.
    video_export::IntakeServices services = testsupport::test_services(video);

    // Measures the finished picture with ffprobe instead of trusting the reply. If the probe
    // prints nothing readable, both numbers stay 0 and the comparison in the test fails.
    std::pair<int, int> image_size(const fs::path& path) {
        const auto out = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                   "stream=width,height", "-of", "csv=p=0", path.string()});
        int w = 0, h = 0;
        std::sscanf(out.out.c_str(), "%d,%d", &w, &h);
        return {w, h};
    }
};

TEST_F(EditorMedia, StripsAreBuiltOnceAndHaveTheirSize) {
    testsupport::make_recording(video, 4, 320, 180, 10, 1);
    // The strip is a single row, so its width is 160 times the count: 13 thumbnails make 2080x90.
    for (const std::uint32_t count : {1u, 13u, 40u}) {
        const auto strip = video_export::thumb_strip("k", count, services);
        ASSERT_TRUE(strip) << strip.error();
        EXPECT_EQ((*strip)["tile_w"], 160);
        EXPECT_EQ((*strip)["tile_h"], 90);
        EXPECT_EQ(image_size((*strip)["path"].get<std::string>()), std::make_pair(int(160 * count), 90)) << count;
    }
    const auto first = video_export::thumb_strip("k", 13, services);
    // The line is logged when a strip is built, so one entry after two requests for 13 proves the
    // reuse.
    EXPECT_EQ(testsupport::log_entries_starting("INFO миниатюры: 13 за ").size(), 1u) << "the second call reuses it";
    // The interval is the whole duration divided by the count, about 307.7 ms here, and is not
    // rounded.
    EXPECT_DOUBLE_EQ((*first)["interval_ms"].get<double>(), 4000.0 / 13);
    // A touched video gets a new strip; no work folder is left behind.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
    // The key and count are unchanged, so the new path comes from the video's modification time,
    // which has to be part of what identifies a strip.
    EXPECT_NE(video_export::thumb_strip("k", 13, services)->at("path"), first->at("path"));
    for (const auto& e : fs::directory_iterator(*video_edit::thumbs_dir()))
        EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
}

TEST_F(EditorMedia, StripFailuresAndPruning) {
    EXPECT_EQ(video_export::thumb_strip("k", 0, services).error(), "Миниатюр нужно от 1 до 120.");
    EXPECT_EQ(video_export::thumb_strip("k", 121, services).error(), "Миниатюр нужно от 1 до 120.");
    // 120 is the largest accepted count, so this request gets past the range check and fails on
    // the video, which has not been written yet.
    EXPECT_EQ(video_export::thumb_strip("k", 120, services).error(), "Ролик не найден — его удалили или перенесли.");
    testsupport::write_text(video, "not a video");
    EXPECT_EQ(video_export::thumb_strip("k", 3, services).error(), "Ролик не читается — возможно, запись оборвалась.");

    const auto dir = *video_edit::thumbs_dir();
    fs::create_directories(dir / "old-folder");
    testsupport::write_text(dir / "old-folder" / "x", "x");
    testsupport::write_text(dir / "recent.jpg", "x");
    const auto now = fs::file_time_type::clock::now();
    // The times are set after the files are written, because creating a file inside a folder
    // renews the folder's own time. Eight days is past the keeping period and six days is within
    // it; a folder goes together with its contents.
    fs::last_write_time(dir / "old-folder", now - std::chrono::hours(24 * 8));
    fs::last_write_time(dir / "recent.jpg", now - std::chrono::hours(24 * 6));
    video_edit::prune_thumbs();
    EXPECT_FALSE(fs::exists(dir / "old-folder"));
    EXPECT_TRUE(fs::exists(dir / "recent.jpg"));
}

TEST_F(EditorMedia, SeparateTracksAreCutOnceAndOnlyFromThreeStreams) {
    testsupport::make_recording(video, 2, 64, 48, 10, 3);
    const auto tracks = video_export::audio_tracks("k", services);
    ASSERT_TRUE(tracks) << tracks.error();
    const fs::path sys = (*tracks)["sys"].get<std::string>(), mic = (*tracks)["mic"].get<std::string>();
    EXPECT_EQ(sys, video.parent_path() / ".velmora" / "Экран 1.sys.m4a");
    EXPECT_EQ(mic, video.parent_path() / ".velmora" / "Экран 1.mic.m4a");
    const auto mic_time = fs::last_write_time(mic);
    // The second answer must equal the first, and the unchanged file time below shows that the
    // tracks were reused rather than written again with the same result.
    EXPECT_EQ(*video_export::audio_tracks("k", services), *tracks);
    EXPECT_EQ(fs::last_write_time(mic), mic_time) << "not cut again";

    // An empty track is cut again through its temporary file.
    std::ofstream(mic, std::ios::trunc).close();
    // A track that exists but has no bytes does not count as ready, so an interrupted cut repairs
    // itself on the next request. The .part name must be gone once the track is in place.
    ASSERT_TRUE(video_export::audio_tracks("k", services));
    EXPECT_GT(fs::file_size(mic), 0u);
    EXPECT_FALSE(fs::exists(mic.parent_path() / ".Экран 1.mic.m4a.part"));

    // With two sound streams there is nothing to separate: the answer is null, not an error, and
    // the service folder removed on the next line must not reappear.
    testsupport::make_recording(video, 1, 64, 48, 10, 2);
    fs::remove_all(video.parent_path() / ".velmora");
    EXPECT_TRUE(video_export::audio_tracks("k", services)->is_null());
    EXPECT_FALSE(fs::exists(video.parent_path() / ".velmora"));
    auto media = services;
    media.resolve = [this](const std::string&) -> lib::Result<video_export::SourceRecording> {
        return video_export::SourceRecording{video, video, "m", true};
    };
    EXPECT_TRUE(video_export::audio_tracks("k", media)->is_null());
    // A missing video is an error with a text for the user, unlike the null answers above, which
    // mean that there are no separate tracks.
    fs::remove(video);
    EXPECT_EQ(video_export::audio_tracks("k", services).error(), "Ролик не найден — его удалили или перенесли.");
}

TEST_F(EditorMedia, FailedCutIsLoggedAndAnswersNull) {
    testsupport::make_recording(video, 1, 64, 48, 10, 3);
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // test runs with.
    testsupport::write_text(video.parent_path() / ".velmora", "a file holds the work folder's place");
    // The editor can work without separate tracks, so the failure reaches it as null and the cause
    // goes to the log once.
    EXPECT_TRUE(video_export::audio_tracks("k", services)->is_null());
    EXPECT_EQ(testsupport::log_entries_starting("WARN редактор: дорожки звука не вынулись: служебная папка ролика не "
                                                "создалась: ")
                      .size(),
              1u);
}

TEST(CameraSideFile, WrittenWholeAndReadBack) {
    testsupport::TempEnv env;
    const auto side = env.root() / "rec.camera.json";
    // The negative offset and the quotes in the device name check that the sign and the escaping
    // survive the writing.
    ASSERT_TRUE(record_files::write_camera_info(side, {640, 480, -1500, "Камера \"HD\""}));
    EXPECT_EQ(testsupport::read_text(side), R"({"v":1,"w":640,"h":480,"offset_ms":-1500,"device":"Камера \"HD\""})");
    // A device name that is not valid UTF-8 is written as an empty string, so the rest of the
    // record stays readable.
    EXPECT_TRUE(record_files::camera_info_text({640, 480, 0, "\xff"}).ends_with(R"("device":""})"));
    const auto info = record_files::read_camera_info(side);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->w, 640u);
    EXPECT_EQ(info->h, 480u);
    EXPECT_EQ(info->offset_ms, -1500);
    testsupport::write_text(env.root() / "file", "x");
    // The parent of this path is a regular file, so nothing can be created there and the write has
    // to report it.
    EXPECT_FALSE(record_files::write_camera_info(env.root() / "file" / "x.json", {640, 480, 0, ""}));
}

TEST(SimpleFfmpegRun, StatusAndErrorText) {
    testsupport::TempEnv env;
    const auto bad = record_files::run_ffmpeg_simple(ffmpeg::locate().value(), env.root(),
                                                     {"-i", "file:missing.mp4", "out.mp4"});
    ASSERT_FALSE(bad);
    // rfind with position 0 tests for a prefix. The error starts with the exit status, and
    // ffmpeg's own words follow, which is why the missing file's name can be found in it.
    EXPECT_EQ(bad.error().rfind("exit code: 1: ", 0), 0u) << bad.error();
    EXPECT_NE(bad.error().find("missing.mp4"), std::string::npos);
    // A program that cannot be started has no exit status, so this failure has a text of its own.
    EXPECT_EQ(record_files::run_ffmpeg_simple(env.root() / "none", env.root(), {})
                      .error()
                      .rfind("FFmpeg не запустился: ", 0),
              0u);
}

}  // namespace
