/*
 * Checks how history entries, one JSON file each, become index rows, and how the list of rows is
 * kept in memory and in an index file beside the folder. Most tests write entry files into a
 * temporary folder, call load() and compare the rows it returns with the text of the index file.
 * The rows held in memory outlive a single call, so a test that wants the index file read again
 * must drop that cache first. Long histories have their index written aside, so such a test waits
 * for the write before it reads the file.
 */
#include "history/index.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "history/deletion.h"
#include "history/entries.h"
#include "history/paging.h"
#include "history/text_scan.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::replace_at;
using testsupport::write_text;

// A file time some years before 1970.
fs::file_time_type before_1970(int years) {
    // Leap days are ignored, so the date is approximate: 10 years gives -315360000 seconds, early
    // 1960. The widening comes before the multiplication, so the product is computed in 64 bits.
    const std::chrono::sys_seconds t{std::chrono::seconds(-static_cast<std::int64_t>(years) * 365 * 86400)};
    return fs::file_time_type::clock::from_sys(t);
}

// The row cache belongs to the process, not to a test, so it is dropped on both sides of each
// test. Otherwise rows of one temporary folder could be served for the next.
class Index : public testsupport::TempEnvTest {
protected:
    void SetUp() override { history::drop_index_cache(); }
    void TearDown() override { history::drop_index_cache(); }
    fs::path dir() const { return history::transcripts_dir(); }
    fs::path index_file() const { return env.data_dir() / "transcripts-index.json"; }
    // Holds the history lock for the whole load and returns the rows by value, so callers inspect
    // them after the lock is released.
    std::vector<history::HistoryIndexRow> load() {
        std::lock_guard guard(history::lock());
        return history::load_index(dir());
    }
    static std::vector<std::string> files(const std::vector<history::HistoryIndexRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.file);
        return out;
    }
};

// A trailing slash does not change the result. The root has no name of its own to build on, so
// "history" takes its place.
TEST(IndexPath, BesideTheFolderNamedAfterIt) {
    EXPECT_EQ(history::index_path("/d/transcripts"), "/d/transcripts-index.json");
    EXPECT_EQ(history::index_path("/d/transcripts/"), "/d/transcripts-index.json");
    EXPECT_EQ(history::index_path("/"), "/history-index.json");
}

TEST(IndexRow, SearchTextAndCreationTime) {
    // Times that are not plain unsigned numbers are coerced, not rejected: 12.9 is cut to 12, -5
    // and the string "100" become 0, and 1e30 saturates at the largest 64-bit value. An entry that
    // is valid JSON but no object still yields a row, with empty fields.
    const struct {
        json entry;
        std::uint64_t created_at;
        std::string key;
        // Lower-cased parts joined by single spaces, absent or non-string ones skipped. The file
        // part is what follows the last slash or backslash, taken from the key when "file" is
        // empty: "D:/video/Demo.MP4" gives "demo.mp4" while the key itself keeps its case. The
        // word for a call is added for the kind "call" exactly, not for "Call" or "calls".
        std::string search;
    } cases[] = {
            {{{"file", "C:\\Записи\\Звонок 1.m4a"},
              {"kind", "call"},
              {"title", "Планёрка"},
              {"call_app", "Telefon"},
              {"names", {"Иван", nullptr, ""}},
              {"created_at", 7},
              {"key", "k"}},
             7,
             "k",
             "звонок 1.m4a созвон планёрка telefon иван"},
            {{{"file", ""}, {"key", "D:/video/Demo.MP4"}}, 0, "D:/video/Demo.MP4", "demo.mp4"},
            {{{"file", "a\\b/c\\Mixed.WAV"}}, 0, "", "mixed.wav"},
            {{{"kind", "Call"}, {"title", "T"}}, 0, "", "t"},
            {{{"kind", "calls"}}, 0, "", ""},
            {{{"created_at", 12.9}}, 12, "", ""},
            {{{"created_at", -5}}, 0, "", ""},
            {{{"created_at", "100"}}, 0, "", ""},
            {{{"created_at", 1e30}}, UINT64_MAX, "", ""},
            {{{"title", 5}, {"text", "ЁЖ"}, {"target_app", "Блокнот"}, {"key", 3}}, 0, "", "ёж блокнот"},
            // Spoken words are found too: the text of every line, after the names, and nothing else of a line.
            {{{"utterances",
               {{{"speaker", 0}, {"text", "Добрый День"}, {"start", 0.5}},
                {{"text", 7}, {"extra", {{"text", "вложенное"}}}},
                {{"text", "до встречи"}}}},
              {"names", {"Анна"}},
              {"title", "Планёрка"}},
             0,
             "",
             "планёрка анна добрый день до встречи"},
            {{{"utterances", "не список"}, {"names", "не список"}}, 0, "", ""},
            {json::array({1, 2}), 0, "", ""},
    };
    for (const auto& c : cases) {
        history::HistoryIndexRow row;
        ASSERT_TRUE(history::build_row(c.entry.dump(), row)) << c.entry.dump();
        EXPECT_EQ(row.created_at, c.created_at) << c.entry.dump();
        EXPECT_EQ(row.key, c.key) << c.entry.dump();
        EXPECT_EQ(history::plain_text(*row.search), c.search) << c.entry.dump();
    }
    history::HistoryIndexRow row;
    // An unfinished object, text after the value, empty input and a byte that is not valid UTF-8
    // are refused, since none of them is one whole JSON document.
    for (const char* bad : {"{", "{} x", "", "{\"title\": \"\xff\"}"})
        EXPECT_FALSE(history::build_row(bad, row)) << bad;
}

// Rows come newest first, and equal times are ordered by file name descending, so b.json precedes
// a.json at time 5. The names that must be passed over carry time 99, so one let in by mistake
// would show up at the head of the list.
TEST_F(Index, OrderFilterAndTheFileWritten) {
    write_text(dir() / "b.json", R"({"created_at": 5, "key": "/b"})");
    write_text(dir() / "a.json", R"({"created_at": 5, "key": "/a"})");
    write_text(dir() / "c.json", R"({"created_at": 9, "title": "Т"})");
    write_text(dir() / "x.JSON", R"({"created_at": 99})");
    write_text(dir() / ".json", R"({"created_at": 99})");
    write_text(dir() / "x.json.tmp", R"({"created_at": 99})");
    write_text(dir() / "broken.json", "{nope");
    fs::create_directories(dir() / "y.json");
    const auto rows = load();
    EXPECT_EQ(files(rows), (std::vector<std::string>{"c.json", "b.json", "a.json"}));

    const json written = json::parse(read_text(index_file()));
    ASSERT_EQ(written.size(), 3u);
    // The file on disk is sorted by name ascending, unlike the list returned.
    EXPECT_EQ(written[0]["file"], "a.json");
    const std::string text = read_text(index_file());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It works on the raw text because a parsed object no longer shows the order in which
    // its fields were written.
    EXPECT_EQ(text.rfind(R"([{"file":"a.json","size":)" + std::to_string(fs::file_size(dir() / "a.json")) +
                                 R"(,"modified_ns":)",
                         0),
              0u);
    // The check starts after the modification time, whose value differs from run to run. With no
    // title or file in the entry, the search text "a" comes from the key "/a".
    EXPECT_NE(text.find(R"(,"created_at":5,"key":"/a","search":"a"},{"file":"b.json")"), std::string::npos) << text;
}

TEST_F(Index, UnchangedFilesKeepTheirRowsChangedOnesAreReadAgain) {
    write_text(dir() / "a.json", R"({"created_at": 1, "title": "one"})");
    ASSERT_EQ(history::plain_text(*load()[0].search), "one");
    const auto when = fs::last_write_time(dir() / "a.json");
    // Size and modification time together decide whether a row is reused. "one" and "two" have
    // equal length and the time is put back, so the old title must still be returned, which proves
    // the file was not read again.
    replace_at(dir() / "a.json", R"({"created_at": 1, "title": "two"})", when);  // same size
    EXPECT_EQ(history::plain_text(*load()[0].search), "one");
    fs::last_write_time(dir() / "a.json", when + std::chrono::seconds(1));
    EXPECT_EQ(history::plain_text(*load()[0].search), "two");
    replace_at(dir() / "a.json", R"({"created_at": 1, "title": "three"})",
               when + std::chrono::seconds(1));  // other size
    EXPECT_EQ(history::plain_text(*load()[0].search), "three");

    // Before 1970: time 0, and the row is still reused.
    replace_at(dir() / "old.json", R"({"created_at": 0, "title": "old"})", before_1970(10));
    auto rows = load();
    ASSERT_EQ(rows.size(), 2u);
    // The stored time is unsigned, so moments before the epoch are clamped to 0. Ten and twenty
    // years before 1970 therefore look the same, and with equal sizes the row for "old" survives
    // the rewrite below.
    EXPECT_EQ(rows[1].modified_ns, 0u);
    replace_at(dir() / "old.json", R"({"created_at": 0, "title": "new"})", before_1970(20));
    EXPECT_EQ(history::plain_text(*load()[1].search), "old");
}

TEST_F(Index, DamagedIndexFilesAreRebuiltFromTheEntries) {
    write_text(dir() / "a.json", R"({"created_at": 1, "title": "альфа"})");
    write_text(dir() / "b.json", R"({"created_at": 2, "title": "бета"})");
    load();
    // The intact file is the yardstick: after each kind of damage the rebuilt index must match it
    // byte for byte.
    const std::string good = read_text(index_file());
    json missing_search = json::parse(good);
    missing_search[1].erase("search");
    json wrong_type = json::parse(good);
    wrong_type[0]["size"] = "12";
    json negative = json::parse(good);
    negative[0]["created_at"] = -1;
    // A stale but well-formed row: its title differs from the file's.
    json stale = json::parse(good);
    stale[0]["search"] = "чужое";
    // No entry here is one byte long, so the size mismatch forces a fresh read and the foreign
    // search text is discarded.
    stale[0]["size"] = 1;
    for (const std::string& damaged :
         {good.substr(0, good.size() / 2), std::string("{}"), good + "x", std::string("\x00\x01", 2),
          missing_search.dump(), wrong_type.dump(), negative.dump(), stale.dump(), std::string("[1]")}) {
        // Without this the rows in memory could answer the load and the damaged file would go
        // unread.
        history::drop_index_cache();
        write_text(index_file(), damaged);
        const auto rows = load();
        ASSERT_EQ(rows.size(), 2u) << damaged;
        EXPECT_EQ(history::plain_text(*rows[0].search), "бета");
        EXPECT_EQ(history::plain_text(*rows[1].search), "альфа") << damaged;
        EXPECT_EQ(read_text(index_file()), good) << damaged;
    }
    EXPECT_TRUE(testsupport::log_entries().empty());
}

TEST_F(Index, KillDuringRebuildLeavesAReadableIndex) {
    // Many entries with forty lines each make a rebuild long enough for the kills to land at
    // different stages of it.
    constexpr int kEntries = 1500;
    std::string lines = "[";
    for (int i = 0; i < 40; ++i)
        lines += std::string(i ? "," : "") + R"({"start":1.0,"end":2.0,"speaker":0,"text":"реплика для объёма"})";
    lines += "]";
    for (int n = 0; n < kEntries; ++n)
        write_text(dir() / ("e" + std::to_string(n) + ".json"), R"({"created_at":)" + std::to_string(n) +
                                                                        R"(,"key":"/r/)" + std::to_string(n) +
                                                                        R"(","utterances":)" + lines + "}");

    for (int delay_ms : {1, 3, 7, 15, 30, 60}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rebuilds from scratch over and over, rewriting the index file each time.
            for (;;) {
                // The child never leaves this loop by itself, so it cannot run on into the rest of
                // the test; the kill ends it.
                history::drop_index_cache();
                std::error_code ec;
                fs::remove(index_file(), ec);
                history::load_index(dir());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting makes sure the child is gone before its files are examined, so nothing is still
        // writing them.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // Whatever the kill left: no index file, or a complete one.
        if (fs::exists(index_file())) {
            // With exceptions turned off, a parse failure gives a discarded value, which the next
            // line reports along with the delay.
            const json left = json::parse(read_text(index_file()), nullptr, false);
            ASSERT_FALSE(left.is_discarded()) << "delay " << delay_ms;
            EXPECT_EQ(left.size(), static_cast<std::size_t>(kEntries));
        }
        // From the second round on, the parent holds rows from the round before; dropping them
        // makes the load work from what the kill left.
        history::drop_index_cache();
        const auto rows = load();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries));
        EXPECT_EQ(rows.front().created_at, static_cast<std::uint64_t>(kEntries - 1));
        history::wait_index_written();  // a history this long has its index written aside
        EXPECT_EQ(json::parse(read_text(index_file())).size(), static_cast<std::size_t>(kEntries));
    }
}

TEST_F(Index, VanishedFilesAndFoldersDropTheirRows) {
    write_text(dir() / "a.json", R"({"created_at": 1})");
    write_text(dir() / "b.json", R"({"created_at": 2})");
    ASSERT_EQ(load().size(), 2u);
    fs::remove(dir() / "b.json");
    EXPECT_EQ(files(load()), std::vector<std::string>{"a.json"});
    fs::remove(dir() / "a.json");
    EXPECT_TRUE(load().empty());
    // An emptied history is written as an empty list; the index file is not removed.
    EXPECT_EQ(read_text(index_file()), "[]");
    write_text(dir() / "a.json", R"({"created_at": 1})");
    ASSERT_EQ(load().size(), 1u);
    // A missing folder counts as an empty history: rows go and nothing is logged. A folder that
    // exists but cannot be listed is treated differently, as the last test shows.
    fs::remove_all(dir());
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(read_text(index_file()), "[]");
    EXPECT_TRUE(testsupport::log_entries().empty());
}

// Only a regular file is an entry: a link (to a file elsewhere, which may be
// gone by the time it is read) or a FIFO named like one has no row, and the
// FIFO, never opened for waiting, stops no listing.
TEST_F(Index, ALinkOrAFifoNamedLikeAnEntryHasNoRow) {
    const fs::path elsewhere = env.root() / "elsewhere" / "запись.json";
    write_text(elsewhere, R"({"created_at": 2, "key": "/rec/b.mp4", "title": "там"})");
    write_text(dir() / "a.json", R"({"created_at": 1, "title": "здесь"})");
    fs::create_symlink(elsewhere, dir() / "b.json");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((dir() / "c.json").c_str(), 0600), 0);
    EXPECT_EQ(files(load()), std::vector<std::string>{"a.json"});
    fs::remove(elsewhere);
    EXPECT_EQ(files(load()), std::vector<std::string>{"a.json"});
    EXPECT_EQ(history::history_total(), 1u);
    const json page = json::parse(history::history_page(std::nullopt));
    EXPECT_EQ(page["items"].size(), 1u);
    // The key stands only in the entry behind the link, which has no row, so the deletion finds
    // nothing and leaves the link in place.
    EXPECT_FALSE(*history::delete_entry("/rec/b.mp4", std::nullopt, false));
    EXPECT_TRUE(fs::is_symlink(dir() / "b.json"));
    // Named once, though the page was asked for and the folder looked at again.
    EXPECT_EQ(testsupport::log_entries(),
              std::vector<std::string>{"WARN история: не читаются файлы записей, их нет в списке (2): b.json, c.json"});
}

TEST_F(Index, DeletedIndexFileIsWrittenAgainOnlyAtTheNextChange) {
    write_text(dir() / "a.json", R"({"created_at": 1})");
    load();
    fs::remove(index_file());
    EXPECT_EQ(load().size(), 1u);
    // The rows in memory still match the folder, so there is no change to write. The new b.json
    // below is one, and it brings back the whole list, not just the added row.
    EXPECT_FALSE(fs::exists(index_file()));
    write_text(dir() / "b.json", R"({"created_at": 2})");
    EXPECT_EQ(load().size(), 2u);
    EXPECT_EQ(json::parse(read_text(index_file())).size(), 2u);
}

TEST_F(Index, UnlistableFolderKeepsTheRowsWithAWarning) {
    write_text(dir() / "a.json", R"({"created_at": 1})");
    ASSERT_EQ(load().size(), 1u);
    // The first load's own later look at the folder (once its time has
    // settled) would find the file too, and rightly warn of it as well.
    history::wait_index_written();
    fs::remove_all(dir());
    // A regular file at the folder's path makes listing fail with ENOTDIR instead of reporting a
    // missing folder. The row is kept although a.json is gone, because a failed listing says
    // nothing about which entries exist.
    write_text(dir(), "a file where the folder was");
    EXPECT_EQ(load().size(), 1u);
    const auto warns = testsupport::log_entries_starting("WARN каталог истории не читается (");
    ASSERT_EQ(warns.size(), 1u);
    // ENOTDIR in Russian, not the system's English.
    EXPECT_EQ(warns[0], "WARN каталог истории не читается (на месте папки лежит файл) — отдаю индекс как есть");
}

}  // namespace
