#include "compress/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "logs/log.h"
#include "app/run_events.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::TempEnvTest;
using testsupport::write_text;

class CompressJournal : public TempEnvTest {};

TEST_F(CompressJournal, WrittenEntriesReadBack) {
    const fs::path path = compress::journal_path();
    EXPECT_EQ(path, env.data_dir() / "compressing.json");
    const std::vector<compress::Entry> entries = {
            {"/v/film.mkv", "/v/film_compressed.part.mp4", 720},
            {"/v/Встреча.mov", "/v/Встреча_compressed.part.mp4", 4294967295u},
    };
    compress::journal_write(path, entries);

    // One compact line, keys in their fixed order, letters unescaped.
    EXPECT_EQ(read_text(path),
              R"([{"src":"/v/film.mkv","part":"/v/film_compressed.part.mp4","height":720},)"
              R"({"src":"/v/Встреча.mov","part":"/v/Встреча_compressed.part.mp4","height":4294967295}])");
    EXPECT_EQ(compress::journal_read(path), entries);

    // An empty journal is never written: the file goes.
    compress::journal_write(path, {});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(compress::journal_read(path).empty());
    compress::journal_write(path, {});  // already missing: no failure
    EXPECT_TRUE(testsupport::log_entries_starting("WARN").empty());
}

TEST_F(CompressJournal, UnusableJournalGivesNoEntries) {
    const fs::path path = compress::journal_path();
    const char* bodies[] = {
            "",
            "not json",
            R"({"src":"a","part":"b","height":1})",
            R"([{"src":"a","part":"b"}])",
            R"([{"src":1,"part":"b","height":1}])",
            R"([{"src":"a","part":"b","height":-1}])",
            R"([{"src":"a","part":"b","height":4294967296}])",
            R"([{"src":"a","part":"b","height":720.5}])",
            R"([{"src":"a","part":"b","height":720}, 5])",
            R"([{"src":"a","part":"b","height":720,"src":"c"}])",
            R"([{"src":"a","part":"b","height":720}] x)",
            R"([["a","b"]])",
    };
    EXPECT_TRUE(compress::journal_read(path).empty()) << "missing file";
    for (const char* body : bodies) {
        write_text(path, body);
        EXPECT_TRUE(compress::journal_read(path).empty()) << body;
    }
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_TRUE(compress::journal_read(path).empty()) << "a folder";
}

TEST_F(CompressJournal, FailedWriteIsLogged) {
    write_text(env.root() / "blocker", "");
    compress::journal_write(env.root() / "blocker" / "compressing.json", {{"/a.mp4", "/a_c.part.mp4", 720}});
    EXPECT_NE(read_text(logs::log_path()).find("[WARN] журнал сжатий не записан: "), std::string::npos);
}

TEST_F(CompressJournal, ArrayRecordsAndUnknownKeysAreRead) {
    const fs::path path = compress::journal_path();
    write_text(path, R"( [["/v/a.mp4","/v/a_c.part.mp4",480], {"extra":1,"height":720,"part":"/p","src":"/s"}] )");
    const std::vector<compress::Entry> expected = {{"/v/a.mp4", "/v/a_c.part.mp4", 480}, {"/s", "/p", 720}};
    EXPECT_EQ(compress::journal_read(path), expected);
}

TEST_F(CompressJournal, AddReplacesTheSameSourceAndRemoveDeletesTheLast) {
    const fs::path path = compress::journal_path();
    compress::journal_add(path, {"/v/talk.mov", "/v/talk_compressed.part.mp4", 720});
    compress::journal_add(path, {"/v/other.mkv", "/v/other_compressed.part.mp4", 480});
    // The same file written another way replaces the first and goes last.
    compress::journal_add(path, {"/v//./talk.mov", "/v/talk_small.part.mp4", 1080});
    std::vector<compress::Entry> expected = {{"/v/other.mkv", "/v/other_compressed.part.mp4", 480},
                                             {"/v//./talk.mov", "/v/talk_small.part.mp4", 1080}};
    EXPECT_EQ(compress::journal_read(path), expected);

    // Letter case counts: not the same file.
    const auto before = fs::last_write_time(path);
    compress::journal_remove("/V/TALK.MOV");
    compress::journal_remove("/v/never.mp4");
    EXPECT_EQ(compress::journal_read(path), expected);
    EXPECT_EQ(fs::last_write_time(path), before) << "nothing removed, nothing rewritten";

    compress::journal_remove("/v/talk.mov");
    compress::journal_remove("/v/other.mkv");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CompressJournal, DamagedJournalIsReplacedByTheNextAdd) {
    const fs::path path = compress::journal_path();
    write_text(path, R"([{"src":"/a","part":"/b"}])");
    compress::journal_add(path, {"/n.mp4", "/n_c.part.mp4", 720});
    EXPECT_EQ(read_text(path), R"([{"src":"/n.mp4","part":"/n_c.part.mp4","height":720}])");
}

TEST_F(CompressJournal, RemovalAfterExitKeepsTheEntry) {
    const fs::path path = compress::journal_path();
    compress::journal_add(path, {"/v/a.mp4", "/v/a_c.part.mp4", 720});
    const std::string before = read_text(path);
    lib::exiting.store(true);
    compress::journal_remove("/v/a.mp4");
    lib::exiting.store(false);
    EXPECT_EQ(read_text(path), before);
}

TEST(CompressPaths, WorkFileNames) {
    struct Case {
        const char* source;
        const char* part;
    };
    const Case cases[] = {
            {"/v/talk.mov", "/v/talk_compressed.part.mp4"},
            {"/v/archive.tar.mp4", "/v/archive.tar_compressed.part.mp4"},
            {"/v/.hidden", "/v/.hidden_compressed.part.mp4"},
            {"/v/\xff\xfe.mp4", "/v/video_compressed.part.mp4"},
            {"clip.mkv", "./clip_compressed.part.mp4"},
            {"/v/..", "/v/video_compressed.part.mp4"},
            {"/v/noext", "/v/noext_compressed.part.mp4"},
    };
    for (const auto& c : cases) {
        std::string src = c.source;
        EXPECT_EQ(compress::part_path(src, "_compressed"), fs::path(c.part)) << c.source;
    }
}

TEST(CompressPaths, SameSourceByComponents) {
    EXPECT_TRUE(compress::same_source("/v/talk.mov", "/v//talk.mov"));
    EXPECT_TRUE(compress::same_source("/v/./talk.mov", "/v/talk.mov"));
    EXPECT_FALSE(compress::same_source("/v/talk.mov", "/v/Talk.mov"));
    EXPECT_FALSE(compress::same_source("/v/talk.mov", "v/talk.mov"));
}

}  // namespace
