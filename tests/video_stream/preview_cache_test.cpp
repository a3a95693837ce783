// The preview cache's upkeep: part files and copies by age, stream folders by
// their playlist, the 10 GiB cap (sparse files), and what it never touches.
#include "video_stream/preview_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::write_text;

class PreviewCache : public testsupport::TempEnvTest {
protected:
    fs::path dir = env.root() / "cache";
    // Taken once per test, so the ages given to different files are measured from the same
    // instant.
    fs::file_time_type now = fs::file_time_type::clock::now();

    void SetUp() override { fs::create_directories(dir); }
    // Creates a file of the given size that looks as old as asked. The time is set last because
    // writing and resizing both update it.
    fs::path file(const std::string& name, std::chrono::seconds age, std::uintmax_t size = 1) {
        const auto path = dir / name;
        write_text(path, "x");
        fs::resize_file(path, size);
        fs::last_write_time(path, now - age);
        return path;
    }
};

TEST_F(PreviewCache, AgesDecideForPartFilesCopiesAndStreams) {
    // The pairs sit on either side of each limit: part files between 9 and 11 minutes, finished
    // copies between 59 and 61 days.
    const auto old_part = file("a.part.mp4", 11min), new_part = file("b.part.mp4", 9min);
    const auto old_copy = file("c.mp4", 61 * 24h), new_copy = file("d.mp4", 59 * 24h);
    fs::create_directories(dir / "old.hls");
    fs::create_directories(dir / "new.hls");
    fs::create_directories(dir / "foreign");
    fs::create_directories(dir / "bare.hls");  // no playlist: dated 1970
    write_text(dir / "old.hls" / "index.m3u8", "x");
    write_text(dir / "new.hls" / "index.m3u8", "x");
    // The folder itself was only just created, so it can go only if the playlist's date is what
    // counts.
    fs::last_write_time(dir / "old.hls" / "index.m3u8", now - 61 * 24h);
    const auto outside = env.root() / "outside.mp4";
    write_text(outside, "x");
    // Old enough to be removed if the link were followed or judged by its target. Both the link
    // and the file must survive.
    fs::last_write_time(outside, now - 100 * 24h);
    fs::create_symlink(outside, dir / "link.mp4");

    preview::tidy_cache(dir);
    EXPECT_FALSE(fs::exists(old_part));
    EXPECT_TRUE(fs::exists(new_part));
    EXPECT_FALSE(fs::exists(old_copy));
    EXPECT_TRUE(fs::exists(new_copy));
    EXPECT_FALSE(fs::exists(dir / "old.hls"));
    EXPECT_FALSE(fs::exists(dir / "bare.hls"));
    EXPECT_TRUE(fs::exists(dir / "new.hls" / "index.m3u8"));
    EXPECT_TRUE(fs::is_directory(dir / "foreign"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(PreviewCache, OldestGoFirstWhileOverTheCap) {
    constexpr std::uintmax_t kGiB = 1ull << 30;
    // Sparse files: their sizes count, their blocks are never written.
    const auto oldest = file("1.mp4", 3h, 4 * kGiB), middle = file("2.mp4", 2h, 4 * kGiB);
    const auto newest = file("3.mp4", 1h, 4 * kGiB);
    // The three finished copies make 12 GiB, and dropping the oldest leaves 8. If this part file
    // counted too, 12 GiB would remain after that and the middle copy would go as well.
    const auto part = file("4.part.mp4", 1min, 4 * kGiB);
    preview::tidy_cache(dir);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(middle));
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(part)) << "a copy being built is not counted";
    // Exactly at the cap nothing more goes.
    const auto exact = file("5.mp4", 4h, 2 * kGiB);
    // Now 4 + 4 + 2 GiB make exactly 10. The new file is the oldest, so it would be the first to
    // go if the cap were treated as already exceeded.
    preview::tidy_cache(dir);
    EXPECT_TRUE(fs::exists(exact));
}

}  // namespace
