/*
 * Checks how a finished export reaches its folder: choosing a free name, moving the file in,
 * estimating the disk space beforehand, and judging a typed path or a configured folder. Most
 * tests work on real files below the root of a temporary environment, while the free-space figure
 * and the Save dialog's answer are passed in as lambdas, so both can be set to exact values.
 * Failures come back as values whose error is the text shown to the user, so the tests compare
 * whole messages. A refused placing must leave its input where it was, because the caller still
 * owns that file.
 */
#include "video_export/destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.h"
#include "video_export/encode.h"

namespace {

namespace fs = std::filesystem;
using namespace video_export;
using testsupport::read_text;
using testsupport::TempEnvTest;
using testsupport::write_text;

// Answers yes for whatever path is asked, so a refusal in a test that passes it comes from the
// other rules of check_dest_path.
const SaveAnswerTest kChosen = [](const fs::path&) { return true; };

TEST_F(TempEnvTest, PlacedResultsTakeTheNextFreeName) {
    const auto work = env.root() / "work", out = env.root() / "out";
    fs::create_directories(work);
    fs::create_directories(out);
    const auto name = result_name("Запись", Format::Mp4);
    EXPECT_EQ(name, "Запись · правка.mp4");
    std::vector<fs::path> placed;
    for (int i = 0; i < 3; ++i) {
        // The source is written anew in each round because a successful placing moves it away. The
        // changing text shows later which film ended up under which name.
        write_text(work / "out.mp4", "film " + std::to_string(i));
        auto p = place_result(work / "out.mp4", out, name);
        ASSERT_TRUE(p);
        placed.push_back(*p);
        EXPECT_FALSE(fs::exists(work / "out.mp4"));
    }
    // The counter starts at 2 and goes before the extension, so the name still ends in .mp4. The
    // first file keeps the plain name and, as the next check on its text shows, is not
    // overwritten.
    EXPECT_EQ(placed[1], out / "Запись · правка (2).mp4");
    EXPECT_EQ(placed[2], out / "Запись · правка (3).mp4");
    EXPECT_EQ(read_text(placed[0]), "film 0");
    write_text(work / "out.gif", "gif");
    // The target folder was never created: placing reports failure and does not make the folder
    // itself.
    EXPECT_FALSE(place_result(work / "out.gif", env.root() / "gone", "x.gif"));
    EXPECT_TRUE(fs::exists(work / "out.gif")) << "a failed placing leaves the file for the run to remove";
}

TEST_F(TempEnvTest, AMoveAcrossFileSystemsShowsOnlyTheFinalName) {
    struct stat tmp {
    }, shm{};
    // A rename cannot cross file systems, so the copying path is exercised only if the two device
    // numbers differ. With a single device the test would pass without touching that path, hence
    // the skip.
    if (::stat(env.root().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system here";
    // This folder lies outside the temporary environment, so the process id keeps parallel runs
    // apart and the test has to remove it itself at the end.
    const fs::path other = fs::path("/dev/shm") / ("velmora-export-" + std::to_string(::getpid()));
    fs::create_directories(other);
    // A leftover under the hidden temporary name must neither block the move nor leak into the
    // result: the final file holds the new film and the .part name is gone.
    write_text(other / ".clip.mp4.part", "left by a crash");
    write_text(env.root() / "out.mp4", "the film");
    const auto moved = move_into_folder(env.root() / "out.mp4", other / "clip.mp4", other, "clip.mp4");
    EXPECT_TRUE(moved);
    EXPECT_EQ(read_text(other / "clip.mp4"), "the film");
    EXPECT_FALSE(fs::exists(other / ".clip.mp4.part"));
    EXPECT_FALSE(fs::exists(env.root() / "out.mp4"));
    fs::remove_all(other);
}

TEST(ExportSpace, TheWorkedExampleNeedsAbout2Point3GB) {
    ExportPlan plan;
    plan.format = Format::Mp4;
    plan.fps = 30;
    plan.frames = 1800;
    plan.stage_w = 1920;
    plan.stage_h = 1080;
    ffmpeg::Probe source;
    source.width = 1920;
    source.height = 1080;
    source.duration_ms = 60'000;
    source.size_bytes = 100'000'000;
    // The sum is pinned to the byte because the limit checks below depend on it: 1.5 billion free
    // bytes are refused, exactly 2,311,520,000 are accepted.
    EXPECT_EQ(space_needed(plan, source), 2'311'520'000u);
    const auto refused = check_free_space(plan, source, "/", [](const fs::path&) { return 1'500'000'000ull; });
    ASSERT_FALSE(refused);
    // Gigabytes are decimal, with one digit after a comma: 2,311,520,000 bytes read as 2,3 and
    // 1,500,000,000 as 1,5.
    EXPECT_EQ(refused.error(), "Не хватает места: нужно около 2,3 ГБ, на диске /: свободно 1,5 ГБ.");
    // When the free space cannot be found out, the export goes ahead; an unknown figure is not
    // treated as zero.
    EXPECT_TRUE(check_free_space(plan, source, "/", [](const fs::path&) { return std::nullopt; }));
    EXPECT_TRUE(check_free_space(plan, source, "/", [](const fs::path&) { return 2'311'520'000ull; }));
    // The same plan is turned into a short silent GIF while the source stays as it was, so the
    // changed sum comes from the plan alone.
    plan.format = Format::Gif;
    plan.audio = Audio::None;
    plan.fps = 10;
    plan.frames = 100;
    plan.stage_w = 640;
    plan.stage_h = 360;
    EXPECT_EQ(space_needed(plan, source), 2'005'760'000u);
}

TEST_F(TempEnvTest, SaveAsPathsThatCannotBeUsed) {
    const auto out = env.root() / "out";
    fs::create_directories(out / "folder.mp4");
    fs::create_directories(out / ".velmora");
    const auto video = out / "rec.mp4";
    write_text(video, "v");
    // Occupies clip.mp4, so the cases that arrive at this name after their extension is corrected
    // have to move on to "clip (2).mp4".
    write_text(out / "clip.mp4", "old");
    const std::string here = kCannotSaveHere;
    struct Case {
        std::string text;
        std::string result;  // the accepted path, or the refusal
    };
    // The first seven paths are refused with one text: not absolute, an existing folder, inside a
    // service folder or the data folder, or without a parent folder. The recording itself has its
    // own text. The rest are accepted: outer spaces go, .MP4 counts as the right extension and
    // keeps its case, .mov is replaced and a missing extension is added. A bare ".mp4" is a file
    // name without an extension, so it becomes ".mp4.mp4".
    const Case cases[] = {
            {"clip.mp4", here},
            {"%HOME%/clip.mp4", here},
            {"file:///tmp/clip.mp4", here},
            {(out / "folder.mp4").string(), here},
            {(out / ".velmora" / "x.mp4").string(), here},
            {(env.data_dir() / "x.mp4").string(), here},
            {(env.root() / "missing" / "x.mp4").string(), here},
            {video.string(), kOverRecording},
            {"  " + (out / "clip.MP4").string() + " ", (out / "clip.MP4").string()},
            {(out / "clip.mov").string(), (out / "clip (2).mp4").string()},
            {(out / "clip").string(), (out / "clip (2).mp4").string()},
            {(out / ".mp4").string(), (out / ".mp4.mp4").string()},
    };
    // The data folder must exist before the loop; otherwise its case could be refused merely for a
    // missing parent folder.
    fs::create_directories(env.data_dir());
    for (const auto& c : cases) {
        const auto r = check_dest_path(c.text, Format::Mp4, video, kChosen);
        // Folds both outcomes into one string, so a path accepted by mistake shows up in the
        // failure text.
        EXPECT_EQ(r ? r->string() : r.error(), c.result) << c.text;
    }
    // new.mp4 in an existing folder breaks none of the rules in the table, so the refusal comes
    // from the lambda's false.
    const auto not_chosen =
            check_dest_path((out / "new.mp4").string(), Format::Mp4, video, [](const fs::path&) { return false; });
    EXPECT_EQ(not_chosen.error(), here) << "only what the Save dialog returned";
}

TEST_F(TempEnvTest, ALinkedExportFolderIsFollowedAtEveryStep) {
    const auto real = env.root() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, env.root() / "link");
    const nlohmann::json settings = {{"video", {{"export_dir", (env.root() / "link").string()}}}};
    const auto dir = export_dir_setting(settings);
    ASSERT_TRUE(dir) << dir.error();
    write_text(env.root() / "out.mp4", "x");
    const auto placed = place_result(env.root() / "out.mp4", *dir, "a.mp4");
    ASSERT_TRUE(placed);
    // Looks through the real folder rather than the link, which proves the file landed in the
    // link's target.
    EXPECT_TRUE(fs::exists(real / "a.mp4"));
    // A relative path is a bad setting, while an absolute path to a missing folder is reported as
    // gone; the user gets a different text for each.
    EXPECT_EQ(export_dir_setting({{"video", {{"export_dir", "relative"}}}}).error(), kExportDirBad);
    EXPECT_EQ(export_dir_setting({{"video", {{"export_dir", (env.root() / "gone").string()}}}}).error(),
              kExportDirGone);
}

}  // namespace
