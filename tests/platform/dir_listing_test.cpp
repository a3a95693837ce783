/*
 * Builds folders with known contents under env.root() and checks what platform::list_dir,
 * look_up_item and keeps_fine_times report about them. The listing test turns the result of one
 * list_dir call into a map keyed by name, so the order of the entries plays no part. The other
 * tests cover the error for a missing folder and the resolution of modification times.
 */
#include "platform/dir_listing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_text;

class DirListing : public testsupport::TempEnvTest {};

std::map<std::string, platform::DirItem> by_name(const platform::DirListing& listing) {
    std::map<std::string, platform::DirItem> out;
    for (const auto& item : listing.items) out[item.name] = item;
    return out;
}

// Small folders are stat'ed by one thread, large ones by several: both give
// every entry its own size and kind.
TEST_F(DirListing, EveryEntryHasItsOwnSizeAndKind) {
    for (const int count : {3, 2500}) {
        const fs::path dir = env.root() / ("d" + std::to_string(count));
        fs::create_directories(dir / "sub");
        // Sizes run from 0 to 96 and start over, so neighbours differ: 96.json holds 96 bytes,
        // 97.json none. An entry given its neighbour's size would fail below.
        for (int i = 0; i < count; ++i) write_text(dir / (std::to_string(i) + ".json"), std::string(i % 97, 'x'));
        ASSERT_EQ(::symlink("0.json", (dir / "link").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

        const auto listing = platform::list_dir(dir, true);
        ASSERT_TRUE(listing);
        EXPECT_FALSE(listing->broken);
        const auto items = by_name(*listing);
        // The three extra entries are sub, link and dangling.
        ASSERT_EQ(items.size(), static_cast<std::size_t>(count) + 3) << count;
        for (int i = 0; i < count; ++i) {
            const auto& item = items.at(std::to_string(i) + ".json");
            EXPECT_EQ(item.size, static_cast<std::uint64_t>(i % 97)) << item.name;
            EXPECT_FALSE(item.stat_failed || item.is_dir || item.is_link) << item.name;
            EXPECT_GT(item.modified_ns, 0) << item.name;
        }
        EXPECT_TRUE(items.at("sub").is_dir);
        EXPECT_TRUE(items.at("link").is_link);
        // The link's own size would be 6, the length of "0.json"; 0 shows that it was followed to
        // the empty file.
        EXPECT_EQ(items.at("link").size, 0u);  // the target's size
        EXPECT_TRUE(items.at("dangling").is_link);
        EXPECT_FALSE(items.at("dangling").stat_failed);
    }
}

TEST_F(DirListing, MissingFolderIsAnError) {
    const auto listing = platform::list_dir(env.root() / "absent", true);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), std::errc::no_such_file_or_directory);
}

// A file system said to keep fine times gives its files times finer than a
// second; one it knows nothing of is not said to.
TEST_F(DirListing, FineTimesAreThoseOfTheFileSystemsThatKeepThem) {
    if (platform::keeps_fine_times(env.root())) {
        bool finer = false;
        // One file may land on a whole second by chance, so up to twenty are tried.
        for (int i = 0; i < 20 && !finer; ++i) {
            const fs::path file = env.root() / ("t" + std::to_string(i));
            write_text(file, "x");
            const auto item = platform::look_up_item(env.root(), file.filename().string(), false);
            ASSERT_TRUE(item);
            finer = item->modified_ns % 1'000'000'000 != 0;
        }
        EXPECT_TRUE(finer) << "every time a whole second";
    }
    EXPECT_FALSE(platform::keeps_fine_times("/proc"));
    EXPECT_FALSE(platform::keeps_fine_times(env.root() / "no such folder"));
}

}  // namespace
