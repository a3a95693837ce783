/*
 * Checks the journal of running compressions on disk: written entries read back equal from a JSON
 * array, a journal that cannot be used reads as empty instead of failing, and a failed write goes
 * to the log. The tests go from good content to unusable content and then to a path that cannot be
 * written.
 */
#include "pipeline/compress.h"

#include <gtest/gtest.h>

#include <string>

#include "logs/log.h"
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
    // The second entry carries a non-ASCII path and 4294967295, the largest 32-bit height; one
    // more is refused in the next test.
    const std::vector<compress::Entry> entries = {
        {"/v/film.mkv", "/v/film_compressed.part.mp4", 720},
        {"/v/Встреча.mov", "/v/Встреча_compressed.part.mp4", 4294967295u},
    };
    compress::journal_write(path, entries);

    const json stored = json::parse(read_text(path));
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(stored[0], (json{{"src", "/v/film.mkv"}, {"part", "/v/film_compressed.part.mp4"}, {"height", 720}}));
    EXPECT_EQ(compress::journal_read(path), entries);

    compress::journal_write(path, {});
    EXPECT_EQ(json::parse(read_text(path)), json::array());
    EXPECT_TRUE(compress::journal_read(path).empty());
}

TEST_F(CompressJournal, UnusableJournalGivesNoEntries) {
    const fs::path path = compress::journal_path();
    // One bad element voids the whole list: the last body starts with a valid entry and still
    // gives nothing.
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
    // A plain file in the place of the parent folder makes the write fail whatever rights the test
    // runs with.
    write_text(env.root() / "blocker", "");
    compress::journal_write(env.root() / "blocker" / "compressing.json", {{"/a.mp4", "/a_c.part.mp4", 720}});
    EXPECT_NE(read_text(logs::log_path()).find("[WARN] журнал сжатий не записан: "), std::string::npos);
}

}  // namespace
