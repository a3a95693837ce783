/*
 * Checks the reader of the transcripts folder: which files it takes as entries, how it finds one
 * by its key's path, and how it writes one back. The tests put files into a temporary folder
 * directly, then compare what read_all, find and save_entry return and leave on disk.
 */
#include "history/entries.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class FolderEntriesTest : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return history::transcripts_dir(); }
    history::FolderEntries entries;
};

TEST_F(FolderEntriesTest, ReadsEveryParsableJsonFileOnly) {
    // No folder gives no value at all, while an empty folder gives an empty list, so callers can
    // tell the two apart.
    EXPECT_FALSE(entries.read_all());  // no folder
    fs::create_directories(dir());
    EXPECT_TRUE(entries.read_all()->empty());
    write_text(dir() / "a.json", R"({"key": "a"})");
    write_text(dir() / "b.json", "[1, 2]");
    write_text(dir() / "c.json", "{nope");
    write_text(dir() / "d.json", std::string("{\"key\": \"\xFF\"}"));
    write_text(dir() / "deep.json", "{\"key\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    write_text(dir() / "huge.json", R"({"key": "h", "duration_sec": 1e999})");
    write_text(dir() / ".json", R"({"key": "hidden"})");
    write_text(dir() / "e.JSON", R"({"key": "upper"})");
    write_text(dir() / "f.txt", R"({"key": "text"})");
    fs::create_directories(dir() / "g.json");
    auto all = entries.read_all();
    ASSERT_TRUE(all);
    // a.json and b.json remain: an array will do as well as an object. Bad UTF-8, nesting of
    // 100,000 levels, the overflowing 1e999, other endings and a folder are passed over without
    // failing the rest.
    ASSERT_EQ(all->size(), 2u);
    std::set<std::string> dumps;
    for (const auto& e : *all) dumps.insert(e.dump());
    EXPECT_EQ(dumps, (std::set<std::string>{R"({"key":"a"})", "[1,2]"}));
}

TEST_F(FolderEntriesTest, FindsByTheSamePathAndWritesCompactJson) {
    const fs::path media = env.root() / "rec" / "call.mp4";
    write_text(media, "x");
    fs::create_symlink(media.parent_path(), env.root() / "link");
    write_text(dir() / "1.json", json({{"key", 5}}).dump());
    write_text(dir() / "2.json", json({{"key", (env.root() / "link" / "call.mp4").string()}, {"n", 1}}).dump());

    // Held from find to save_entry, so no other holder of the lock can change the entry between
    // reading and writing.
    std::lock_guard guard(history::lock());
    auto found = entries.find(media.string());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, dir() / "2.json");
    EXPECT_FALSE(entries.find((env.root() / "rec" / "CALL.mp4").string()));  // letter case counts
    EXPECT_FALSE(entries.find("/elsewhere/call.mp4"));

    found->entry["b"] = "ж";
    ASSERT_TRUE(entries.save_entry(found->file, found->entry));
    EXPECT_EQ(read_text(dir() / "2.json"),
              R"({"b":"ж","key":")" + (env.root() / "link" / "call.mp4").string() + R"(","n":1})");

    // A folder with something in it cannot be replaced by a file, which forces the save to fail.
    fs::create_directories(dir() / "blocked.json" / "inside");
    const auto failed = entries.save_entry(dir() / "blocked.json", json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("не удалось сохранить историю " + (dir() / "blocked.json").string() + ": ", 0), 0u);
}

}  // namespace
