/*
 * Checks where the external tools are looked for and which copy wins: the data folder's bin, then
 * the folder beside the executable, then PATH. The fixture moves all three places into a temporary
 * tree, and tests create empty files there to make a tool appear. The component checks for ffmpeg
 * and yt-dlp are then held to the same lookup.
 */
#include "ffmpeg/locate.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include <unistd.h>

#include "models/components.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_text;

class ToolLookup : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        exe_dir = env.root() / "install" / "app";
        // The executable need not exist, since just its folder matters here. Unsetting PATH keeps
        // tools installed on the machine from being found.
        platform::set_executable_path_for_tests(exe_dir / "velmora");
        env.set_env("PATH", std::nullopt);
    }
    // The executable path and the current folder are process-wide, so leaving them changed would
    // affect later tests. An empty cwd_ means enter was not called.
    void TearDown() override {
        platform::set_executable_path_for_tests(std::nullopt);
        if (!cwd_.empty()) fs::current_path(cwd_);
    }
    fs::path own(const std::string& name) const { return env.data_dir() / "bin" / name; }
    fs::path bundled(const std::string& name) const { return exe_dir / "tools" / "ffmpeg" / "bin" / name; }
    fs::path on_path(int n, const std::string& name) const { return env.root() / ("path" + std::to_string(n)) / name; }
    void set_path(const std::string& value) { env.set_env("PATH", value); }
    void enter(const fs::path& dir) {
        // Remembers one folder only, so call this at most once in a test; a second call would
        // overwrite the folder to return to.
        cwd_ = fs::current_path();
        fs::create_directories(dir);
        fs::current_path(dir);
    }

    fs::path exe_dir;

private:
    fs::path cwd_;
};

TEST_F(ToolLookup, OwnCopyThenBundledFolderThenPath) {
    // Copies are added from the lowest priority to the highest, and each new one has to win over
    // those already there. The tools have different names, so one round leaves nothing that the
    // next could find.
    for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp"}) {
        set_path((env.root() / "path1").string() + ":" + (env.root() / "path2").string());
        EXPECT_FALSE(ffmpeg::find_tool(tool)) << tool;

        write_text(on_path(2, tool), "");
        EXPECT_EQ(ffmpeg::find_tool(tool), on_path(2, tool)) << "second PATH folder";
        write_text(on_path(1, tool), "");
        EXPECT_EQ(ffmpeg::find_tool(tool), on_path(1, tool)) << "PATH order";
        write_text(bundled(tool), "");
        EXPECT_EQ(ffmpeg::find_tool(tool), bundled(tool));
        write_text(own(tool), "");
        EXPECT_EQ(ffmpeg::find_tool(tool), own(tool));
    }
}

TEST_F(ToolLookup, OnlyTheOneFolderBesideTheExecutableCounts) {
    // A tools folder further up the tree is not looked at.
    write_text(exe_dir.parent_path() / "tools" / "ffmpeg" / "bin" / "ffmpeg", "");
    write_text(exe_dir.parent_path().parent_path() / "tools" / "ffmpeg" / "bin" / "ffmpeg", "");
    // Tools folders exist one and two levels above the expected place, so a search that climbed
    // the tree would find one.
    EXPECT_FALSE(ffmpeg::find_tool("ffmpeg"));
}

TEST_F(ToolLookup, TheCurrentFolderNeverStandsInForAPathEntry) {
    const fs::path here = env.root() / "here";
    write_text(here / "ffmpeg", "");
    write_text(here / "bin" / "ffmpeg", "");
    enter(here);
    // POSIX shells read an empty PATH entry as the current folder, whether it is leading, trailing
    // or between two colons. Those entries and the relative ones must be skipped, and the files in
    // here and here/bin would expose a slip.
    for (const std::string path : {"", ":", "/nonexistent:", ":/nonexistent", "/a::/b", ".", "bin"}) {
        set_path(path);
        EXPECT_FALSE(ffmpeg::find_tool("ffmpeg")) << "PATH=" << path;
        const auto r = ffmpeg::find_in_path("ffmpeg");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "ffmpeg не найден в PATH");
    }
}

TEST_F(ToolLookup, LocateNamesWhereItLooked) {
    const auto r = ffmpeg::locate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)");
    write_text(own("ffmpeg"), "");
    // The same call succeeds once the file exists, so the earlier failure is not remembered.
    EXPECT_EQ(*ffmpeg::locate(), own("ffmpeg"));
}

TEST_F(ToolLookup, FfmpegCountsOnlyWithFfprobe) {
    set_path((env.root() / "path1").string());
    write_text(own("ffmpeg"), "");
    // One half of the pair is not enough, but the two may come from different places: ffmpeg from
    // the own folder and ffprobe from PATH.
    EXPECT_FALSE(models::ffmpeg_present());
    EXPECT_FALSE(models::components_present(models::kComponentFfmpeg));
    // A system ffprobe on the PATH completes the pair.
    write_text(on_path(1, "ffprobe"), "");
    EXPECT_TRUE(models::ffmpeg_present());
    EXPECT_TRUE(models::components_present(models::kComponentFfmpeg));
}

TEST_F(ToolLookup, YtdlpFromTheOwnCopyFirstAndSilentlyNothing) {
    set_path((env.root() / "path1").string() + ":" + (env.root() / "path2").string());
    EXPECT_FALSE(models::ytdlp_path());
    write_text(on_path(2, "yt-dlp"), "");
    EXPECT_EQ(models::ytdlp_path(), on_path(2, "yt-dlp"));
    write_text(own("yt-dlp"), "");
    EXPECT_EQ(models::ytdlp_path(), own("yt-dlp"));

    // Taking the files away again shows that an earlier hit is not kept: each call looks at the
    // disk anew.
    fs::remove(own("yt-dlp"));
    fs::remove(on_path(2, "yt-dlp"));
    env.set_env("PATH", std::nullopt);
    EXPECT_FALSE(models::ytdlp_path());
    // The lookup failed twice above, and a log entry would have created this folder.
    EXPECT_FALSE(fs::exists(env.data_dir() / "logs")) << "nothing is logged";
}

}  // namespace
