/*
 * Checks that a search over the raw bytes of the index's rows file finds the same entries as a
 * search over the parsed texts. The fixture saves one entry for each title, has the index built
 * and written anew, and drops the cache, so each test begins like a start of the program with only
 * the files on disk. A test then reads the index's head and passes it along with the query, since
 * the head tells which rows file it belongs to. The last test changes the rows file after the head
 * was read and expects no answer from it.
 */
#include "history/stored_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "history/entries.h"
#include "history/index.h"
#include "history/index_files.h"
#include "history/paging.h"
#include "history/text_scan.h"
#include "lib/text.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

// Titles whose texts hold what the rows file escapes, and what its rows
// are made of.
const char* const kTitles[] = {
        "Звонок Ивану",
        "созвон … иван",
        "ёлка",
        "елка",
        "кавычка \" слэш \\ конец",
        "строка\nвторая\tтаб\x01\x1f\x7f",
        R"(поле "},{"file":"x.json","size":1,"search":"ложь)",
        "ищу search и file",
        "слэш в конце \\",
        "\\\\двойной",
        "n без перевода",
        "😀 смайлик и Ω",
};

// Many of these occur in the file's bytes without being in a text. A line break is stored as a
// backslash and an n, so "n" and "\\n" must not match there, nor "u0001" at an escaped control
// character. Field names such as "file" count only where a title itself holds them.
const char* const kQueries[] = {
        "звонок",
        "иван",
        "ё",
        "е",
        "елка",
        "\"",
        "\\",
        "\\\"",
        "n",
        "\n",
        "\t",
        "\x01",
        "вторая\tтаб",
        "созвон",
        "иван созвон",
        "созвон … иван",
        "кавычка \" слэш",
        "},{",
        "\"file\":\"",
        "\"search\":\"",
        "x.json",
        "search и",
        "конец",
        "1.m4a",
        "e3.json",
        "/r/",
        "😀",
        "ω",
        "u0001",
        "\\\\",
        "\\n",
        "двойной",
};

class StoredSearch : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        history::drop_index_cache();
        for (std::size_t n = 0; n < std::size(kTitles); ++n) {
            json entry = {{"created_at", 100 + n}, {"key", "/r/" + std::to_string(n)}, {"title", kTitles[n]}};
            // Backslashes that the file escapes, and a second entry with the word звонок, this
            // time in its file name.
            if (n == 1) entry["file"] = "C:\\Записи\\Звонок 1.m4a";
            if (n % 3 == 0) entry["kind"] = "call";
            std::lock_guard guard(history::lock());
            ASSERT_TRUE(history::save_entry(dir() / ("e" + std::to_string(n) + ".json"), entry));
        }
        // The index written whole, with its head, as a long history's is.
        std::error_code ec;
        fs::remove(history::changes_path(dir()), ec);
        fs::remove(history::index_path(dir()), ec);
        // With the index files and the cache both gone, load() has only the entries themselves to
        // build from.
        history::drop_index_cache();
        load();
        // The index is written in the background, and the tests read its files directly, so the
        // write has to be over first.
        history::wait_index_written();
        history::drop_index_cache();
    }
    // Runs before the fixture's members are destroyed, so a write still going on ends while its
    // environment stands. Dropping the cache keeps these rows from the next test.
    void TearDown() override {
        history::wait_index_written();
        history::drop_index_cache();
    }
    fs::path dir() const { return history::transcripts_dir(); }
    static void load() {
        std::lock_guard guard(history::lock());
        (void)history::load_index(history::transcripts_dir());
    }
    // The files whose parsed search text holds `query`, as the search of the
    // texts in memory tells it.
    std::set<std::string> parsed_holding(const std::string& query) const {
        // The texts are kept in the scan's form and turned back before the find. The find compares
        // exact bytes, so the query must already be in lower case.
        std::set<std::string> files;
        const auto rows = history::read_rows_texts(dir());
        for (const auto& [name, row] : *rows)
            if (history::plain_text(*row.search).find(query) != std::string::npos) files.insert(name);
        return files;
    }
};

TEST_F(StoredSearch, TheRowsFilesBytesGiveWhatItsParsedTextsGive) {
    history::IndexOnDisk disk;
    ASSERT_TRUE(history::read_index_head(dir(), disk)) << "the head belongs to the rows file";
    for (const std::string query : kQueries) {
        // No value means that the rows file could not be used; an empty result means that no row
        // holds the query.
        const auto found = history::stored_rows_holding(dir(), disk, query);
        ASSERT_TRUE(found) << query;
        std::set<std::string> files;
        for (const auto& match : *found) {
            files.insert(match.file);
            const fs::path file = dir() / match.file;
            EXPECT_EQ(match.size, fs::file_size(file)) << match.file;
        }
        EXPECT_EQ(files, parsed_holding(query)) << query;
    }
}

TEST_F(StoredSearch, AStartsSearchFindsWhatTheTextsInMemoryFind) {
    for (const std::string query : kQueries) {
        history::drop_index_cache();  // a start: the rows come from the head, their texts stay on disk
        const auto from_disk = json::parse(history::history_search(query));
        load();  // every text read into memory
        const auto in_memory = json::parse(history::history_search(query));
        EXPECT_EQ(from_disk, in_memory) << query;
        // The query "\t" is empty once trimmed and must give 0 matches, while a plain find of an
        // empty string would succeed in every text.
        const std::string wanted = text::lower(text::trim(query));
        EXPECT_EQ(from_disk["matches"], wanted.empty() ? 0 : parsed_holding(wanted).size()) << query;
    }
}

TEST_F(StoredSearch, ARowsFileReplacedSinceTheHeadIsNotTrusted) {
    history::IndexOnDisk disk;
    ASSERT_TRUE(history::read_index_head(dir(), disk));
    const std::string rows = read_text(history::index_path(dir()));
    // The size still agrees with the head, so only the modification time can tell that the file
    // was replaced.
    write_text(history::index_path(dir()), rows);  // the same bytes, another time
    EXPECT_FALSE(history::stored_rows_holding(dir(), disk, "звонок"));
    write_text(history::index_path(dir()), "[" + rows.substr(1, rows.size() / 2));
    history::IndexOnDisk cut = disk;
    // The size and time of the cut file are copied into the head, so both agree and the refusal
    // has to come from the broken content.
    cut.rows_bytes = fs::file_size(history::index_path(dir()));
    struct stat st {};
    ASSERT_EQ(::stat(history::index_path(dir()).c_str(), &st), 0);
    // Seconds and the rest joined into nanoseconds: 5 s and 20 ns give 5,000,000,020.
    cut.rows_modified_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    EXPECT_FALSE(history::stored_rows_holding(dir(), cut, "звонок")) << "a rows file cut short";
    // The search itself still finds every entry, from the entries themselves.
    history::drop_index_cache();
    // Entry 0 matches by its title and entry 1 by its file name; созвон in a title does not
    // contain звонок.
    EXPECT_EQ(json::parse(history::history_search("звонок"))["matches"], 2);
}

}  // namespace
