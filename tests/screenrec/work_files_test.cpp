/*
 * Checks how the work files of a recording are named, found again and deleted. Names are built
 * from a stem cut out of the recording's path, and the listings recognise them by that stem plus a
 * strict test of what follows it. Naming and recognition must therefore change together: a new
 * kind of file that the name test does not accept would be written but not listed. The folder
 * tests create real files, run a cleanup and compare everything that is left.
 */
#include "screenrec/work_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempEnvTest;

TEST(ScreenrecWorkFiles, NamesBesideTheBasePath) {
    const fs::path base = "/rec/Встреча 2024.mp4";
    // The first video segment carries no number, and 0 counts as 1. Camera segments are numbered
    // from 1 on, because the plain ".camera.mp4" is the name of the joined camera file.
    EXPECT_EQ(screenrec::video_segment_path(base, 0), "/rec/Встреча 2024.video.mp4");
    EXPECT_EQ(screenrec::video_segment_path(base, 1), "/rec/Встреча 2024.video.mp4");
    EXPECT_EQ(screenrec::video_segment_path(base, 12), "/rec/Встреча 2024.video.12.mp4");
    EXPECT_EQ(screenrec::camera_segment_path(base, 0), "/rec/Встреча 2024.camera.1.mp4");
    EXPECT_EQ(screenrec::camera_segment_path(base, 3), "/rec/Встреча 2024.camera.3.mp4");
    EXPECT_EQ(screenrec::ffmpeg_log_path(screenrec::video_segment_path(base, 12)),
              "/rec/Встреча 2024.video.12.ffmpeg.log");
    EXPECT_EQ(screenrec::ffmpeg_log_path(screenrec::video_segment_path(base, 1)), "/rec/Встреча 2024.video.ffmpeg.log");

    // Just the last extension is dropped, and a leading dot does not start one. A path without a
    // file name falls back to "rec", so the work files never begin with an empty stem.
    const std::pair<fs::path, std::string> stems[] = {
            {"/r/talk.final.mp4", "talk.final"},
            {"/r/.meeting", ".meeting"},
            {"/r/plain", "plain"},
            {"/r/", "rec"},
            {"", "rec"},
    };
    for (const auto& [path, stem] : stems) EXPECT_EQ(screenrec::work_stem(path), stem) << path;
}

TEST(ScreenrecWorkFiles, NameTest) {
    // These are the parts that follow "a.video." or "a.camera.": a known ending, alone or after a
    // number made of digits. "b.video.mp4" has to fail, or a recording called "a.video.b" would
    // lose its files to the cleanup of "a".
    const std::pair<const char*, bool> cases[] = {
            {"mp4", true},           {"ffmpeg.log", true},  {"concat.txt", true},   {"2.mp4", true},
            {"12.ffmpeg.log", true}, {"2.mp4.part", false}, {"x.mp4", false},       {".mp4", false},
            {"b.video.mp4", false},  {"1a.mp4", false},     {".ffmpeg.log", false}, {"", false},
            {"progress", true},      {"3.progress", true},  {"x.progress", false},
    };
    for (const auto& [rest, accepted] : cases) EXPECT_EQ(screenrec::is_segment_work_name(rest), accepted) << rest;
}

class ScreenrecWorkFolder : public TempEnvTest {
protected:
    fs::path folder() const { return env.root() / "rec"; }
    // Creates the folder on first use; a test that touches nothing has to create it before calling
    // left().
    void touch(const std::string& name) const {
        fs::create_directories(folder());
        testsupport::write_text(folder() / name, "x");
    }
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ScreenrecWorkFolder, DiscardTakesEveryWorkFileAndNothingElse) {
    for (const char* name :
         {"a.video.mp4", "a.video.2.mp4", "a.video.ffmpeg.log", "a.video.2.ffmpeg.log", "a.video.concat.txt",
          "a.camera.1.mp4", "a.camera.ffmpeg.log", "a.camera.1.ffmpeg.log", "a.mic48.pcm", "a.sys48.pcm",
          "a.mic48.clean.pcm", "a.sys48.clean.pcm", "a.cursor.jsonl",
          // not work files of "a":
          "a.mp4", "a.camera.mp4", "a.camera.json", "a.video.2.mp4.part", "a.video.b.video.mp4", "b.video.mp4"})
        touch(name);
    fs::create_directories(folder() / "a.video.3.mp4");  // a folder is never listed

    auto cameras = screenrec::camera_segment_files(folder() / "a.mp4");
    // The two logs and a.camera.1.mp4. The joined a.camera.mp4 is left out although "mp4" passes
    // the name test, so the listing must exclude it separately.
    EXPECT_EQ(cameras.size(), 3u);
    screenrec::discard_work_files(folder() / "a.mp4");
    // The folder a.video.3.mp4 survives although its name fits, and so does the ".part" file,
    // whose ending is not a known one.
    EXPECT_EQ(left(), (std::vector<std::string>{"a.camera.json", "a.camera.mp4", "a.mp4", "a.video.2.mp4.part",
                                                "a.video.3.mp4", "a.video.b.video.mp4", "b.video.mp4"}));
}

TEST_F(ScreenrecWorkFolder, CameraCleanupKeepsTheJoinedCamera) {
    for (const char* name : {"a.camera.1.mp4", "a.camera.2.mp4", "a.camera.concat.txt", "a.camera.mp4", "a.video.mp4"})
        touch(name);
    // Takes the numbered parts and the concat list, but leaves the joined result and the files of
    // the video, which this cleanup does not own.
    screenrec::camera_segments_cleanup(folder() / "a.mp4");
    EXPECT_EQ(left(), (std::vector<std::string>{"a.camera.mp4", "a.video.mp4"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(screenrec::video_segment_files(env.root() / "missing" / "a.mp4").empty());
}

// A recording named as long as the file system allows: every work file fits
// beside it under one cut stem, so the listings find them and discard takes
// them all.
TEST_F(ScreenrecWorkFolder, WorkFilesOfTheLongestNameFitAndAreFoundAgain) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    // 250 bytes and "a.mp4" make 255, so a longer ending fits only if the stem is cut.
    const fs::path base = folder() / (ya + "a.mp4");
    fs::create_directories(folder());
    const std::string stem = screenrec::work_stem(base);
    // The uncut stem would be 251 bytes. The cut one has to be a true beginning of it, with
    // nothing replaced or added.
    EXPECT_LT(stem.size(), 251u);
    EXPECT_TRUE(std::string(ya + "a").starts_with(stem));
    const fs::path video12 = screenrec::video_segment_path(base, 12), camera3 = screenrec::camera_segment_path(base, 3);
    const std::vector<fs::path> work = {
            screenrec::video_segment_path(base, 1),
            video12,
            screenrec::ffmpeg_log_path(video12),
            screenrec::ffmpeg_progress_path(video12),
            camera3,
            screenrec::ffmpeg_log_path(camera3),
            screenrec::work_file(base, "mic48.clean.pcm"),
            screenrec::work_file(base, "cursor.jsonl"),
    };
    for (const auto& path : work) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_LE(path.filename().native().size(), 255u);
        // One stem serves short and long endings alike. If the cut depended on the ending, a
        // listing that looks for a single stem would miss some of the files.
        EXPECT_TRUE(path.filename().string().starts_with(stem + "."));
        testsupport::write_text(path, "x");
        ASSERT_TRUE(fs::exists(path));
    }
    // Written beside the work files before the cleanup, to prove that the recording itself is
    // spared.
    testsupport::write_text(base, "the recording");
    EXPECT_EQ(screenrec::camera_segment_files(base).size(), 2u);
    // Segments 1 and 12 with the log and the progress file of 12; the camera count above is
    // segment 3 and its log.
    EXPECT_EQ(screenrec::video_segment_files(base).size(), 4u);
    screenrec::discard_work_files(base);
    EXPECT_EQ(left(), (std::vector<std::string>{ya + "a.mp4"}));
}

}  // namespace
