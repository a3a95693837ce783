/*
 * Checks the paged and searched views of the history through the JSON text they return, with entry
 * files written directly into a temporary transcripts folder. A page holds up to a hundred items,
 * and its nextCursor, passed through read_cursor, leads to the following page until it is null.
 * Several tests alter files behind the index, keeping size and time, to tell what comes from index
 * rows from what is read out of the files. The search tests build on the same fixture and add four
 * entries whose fields show what the search text is made of.
 */
#include "history/paging.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "history/deletion.h"
#include "history/entries.h"
#include "history/index.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

class Paging : public testsupport::TempEnvTest {
protected:
    // The index cache lives outside the fixture, so it is dropped on both sides of a test; rows of
    // one test's folder must not answer for the next.
    void SetUp() override { history::drop_index_cache(); }
    void TearDown() override { history::drop_index_cache(); }
    fs::path dir() const { return history::transcripts_dir(); }
    // Entry n: created_at = n, file "e<n padded>.json".
    void entries(int count, int first = 1) {
        // The padding makes name order agree with number order, so a cursor's file name can be
        // foretold from n.
        for (int n = first; n < first + count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "e%05d.json", n);
            write_text(dir() / name,
                       json({{"key", "/rec/" + std::to_string(n) + ".mp4"}, {"created_at", n}, {"n", n}}).dump());
        }
    }
    // The answers as the pages parse them.
    static json page_at(const std::optional<history::HistoryCursor>& before) {
        return json::parse(history::history_page(before));
    }
    static json search_for(std::string_view query) { return json::parse(history::history_search(query)); }
    static std::vector<int> numbers(const json& items) {
        std::vector<int> out;
        // An object without n gives -1, which no expected list contains; an item that is not an
        // object makes value() throw.
        for (const auto& i : items) out.push_back(i.value("n", -1));
        return out;
    }
    // Both ends are included: range(250, 151) gives 100 numbers.
    static std::vector<int> range(int from, int down_to) {
        std::vector<int> out;
        for (int n = from; n >= down_to; --n) out.push_back(n);
        return out;
    }
};

TEST_F(Paging, PagesOfAHundredNewestFirstUntilTheEnd) {
    entries(250);
    auto first = page_at(std::nullopt);
    EXPECT_EQ(numbers(first["items"]), range(250, 151));
    EXPECT_EQ(first["total"], 250);
    // The cursor names the last item given, not the next one due: the page ends at 151 and the
    // following one starts at 150.
    EXPECT_EQ(first["nextCursor"], json({{"createdAt", 151}, {"file", "e00151.json"}}));
    // The result has two layers: the outer tells whether the argument was valid, the inner whether
    // it holds a position at all.
    auto cursor = history::read_cursor(&first["nextCursor"]);
    ASSERT_TRUE(cursor);
    auto second = page_at(*cursor);
    EXPECT_EQ(numbers(second["items"]), range(150, 51));
    auto third = page_at(*history::read_cursor(&second["nextCursor"]));
    EXPECT_EQ(numbers(third["items"]), range(50, 1));
    EXPECT_TRUE(third["nextCursor"].is_null());
    EXPECT_EQ(third["total"], 250);
    EXPECT_EQ(history::history_total(), 250u);
}

TEST_F(Paging, ExactlyAHundredOrOneUnreadableInTheWay) {
    entries(100);
    auto page = page_at(std::nullopt);
    EXPECT_EQ(page["items"].size(), 100u);
    // A full page with nothing behind it must not offer a cursor to an empty page.
    EXPECT_TRUE(page["nextCursor"].is_null());

    write_text(dir() / "e00101.json", R"({"created_at": 101, "key": "x", "n": 101})");
    // Valid JSON followed by other text spoils the whole file, so 100 entries plus one new less
    // this one leaves 100.
    write_text(dir() / "e00050.json", R"({"created_at": 50, "n": 50} trailing)");  // unreadable now
    page = page_at(std::nullopt);
    // The index keeps no row for it either, so the page walks 100 rows.
    EXPECT_EQ(page["items"].size(), 100u);
    EXPECT_TRUE(page["nextCursor"].is_null());
    EXPECT_EQ(page["total"], 100);
}

// Files no page can list are counted apart, and the total is what the pages
// list: read at once, read aside for a long history, or checked aside after a
// start that trusted its index files.
TEST_F(Paging, UnreadableEntriesAreCountedApartFromTheTotal) {
    const struct {
        const char* start;
        int readable;
    } cases[] = {{"read at once", 120}, {"read aside", 2100}, {"trusted index", 2100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case starts from nothing: the rows in memory, the entry files and the index file
        // all go, or the earlier case would decide how this one starts.
        history::drop_index_cache();
        fs::remove_all(dir());
        fs::remove(history::index_path(dir()));
        entries(c.readable);
        write_text(dir() / "z-garbage.json", "not json at all");
        write_text(dir() / "e00005.json", R"({"created_at": 5, "n": 5)");  // cut short
        // A plain open of a FIFO for reading waits for a writer, and none comes, so this entry
        // also shows that counting does not hang.
        ASSERT_EQ(::mkfifo((dir() / "z-fifo.json").c_str(), 0600), 0);
        fs::create_directories(dir() / "folder.json");  // no entry, nothing to count
        if (std::string_view(c.start) == "trusted index") {
            (void)page_at(std::nullopt);
            // The index file has to be complete before the cache is dropped; only then does the
            // next call start from it.
            history::wait_index_written();
            history::drop_index_cache();
        }
        (void)page_at(std::nullopt);
        // The first answer may come before the work done aside has finished, so the counts are
        // taken from a page asked for after the wait.
        history::wait_index_written();
        auto page = page_at(std::nullopt);
        std::size_t listed = page["items"].size();
        // The step expression runs after the body has replaced page, so it picks up the new page's
        // cursor.
        for (auto cursor = page["nextCursor"]; !cursor.is_null(); cursor = page["nextCursor"]) {
            page = page_at(*history::read_cursor(&cursor));
            listed += page["items"].size();
        }
        // The three are the garbage file, the cut-short e00005.json and the FIFO; the folder is
        // not counted. As e00005.json was one of the entries made above, 120 of them leave a total
        // of 119.
        EXPECT_EQ(page["unreadable"], 3);
        EXPECT_EQ(page["total"], c.readable - 1);
        EXPECT_EQ(listed, static_cast<std::size_t>(c.readable - 1));
        EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(c.readable - 1));
    }
    // Mended, the file is listed; gone, it is counted no more.
    write_text(dir() / "e00005.json", R"({"created_at": 5, "n": 5})");
    fs::remove(dir() / "z-fifo.json");
    const auto page = page_at(std::nullopt);
    // Only z-garbage.json is left unreadable, and the mended file brings 2099 back to 2100.
    EXPECT_EQ(page["unreadable"], 1);
    EXPECT_EQ(page["total"], 2100);
}

// Items are the files' texts placed in the answer: whatever form a file has,
// the answer stays one JSON document and each item is the file's value.
TEST_F(Paging, ItemsAreTheEntriesWhateverTheFormOfTheirFiles) {
    // Well-formed JSON, but with the object around it 201 levels deep, more than an entry may
    // have.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The accepted forms are a leading byte order mark, brackets and quotes inside a string with
    // white space after the value, and a bare array. The refused ones are a broken UTF-8 sequence,
    // a second value after the first, and too deep a nesting.
    const struct {
        const char* file;
        std::string text;
        bool item;
    } files[] = {
            {"a.json", "\xEF\xBB\xBF{\"created_at\": 5, \"n\": 5}", true},
            {"b.json", "{\"created_at\": 4, \"n\": 4, \"text\": \"\\u0436 \\\" ]}, \\n\"}\n\t \n", true},
            {"c.json", "[4, \"not an object\"]", true},
            {"d.json", "{\"created_at\": 3, \"text\": \"\xD0\"}", false},
            {"e.json", "{\"created_at\": 2} {}", false},
            {"f.json", "{\"created_at\": 1, \"deep\": " + deep + "}", false},
    };
    for (const auto& f : files) write_text(dir() / f.file, f.text);
    const std::string answer = history::history_page(std::nullopt);
    // Checked before parsing so that a malformed answer is printed instead of ending the test with
    // an exception.
    ASSERT_TRUE(json::accept(answer)) << answer;
    // The table is already in page order: times 5 and 4, then the array, which has no time and so
    // comes last.
    std::vector<json> expected;
    for (const auto& f : files)
        if (f.item) expected.push_back(*history::read_entry_file(dir() / f.file));
    const json page = json::parse(answer);
    EXPECT_EQ(page["items"], json(expected));
    EXPECT_EQ(page["items"][1]["text"], "ж \" ]}, \n");
}

TEST_F(Paging, EntryFileBrokenAfterIndexingDoesNotCountTowardTheHundred) {
    entries(101);
    // Asking for the total builds the index, so all 101 rows exist before the file is broken.
    ASSERT_EQ(history::history_total(), 101u);
    // Same size and time as indexed, so the row stays while its file no longer parses.
    const fs::path victim = dir() / "e00100.json";
    const auto when = fs::last_write_time(victim);
    std::string text = testsupport::read_text(victim);
    text[0] = '#';
    testsupport::replace_at(victim, text, when);
    auto page = page_at(std::nullopt);
    // The walk passes over e00100.json and goes on to the oldest row: 101, then 99 down to 1,
    // makes 100 items with nothing left for a cursor.
    EXPECT_EQ(page["items"].size(), 100u);
    EXPECT_EQ(numbers(page["items"]).back(), 1);
    EXPECT_TRUE(page["nextCursor"].is_null());
}

// A day of a busy user's records: 50,000 entries, up to fifty in one second,
// named as new entries are named when a second is taken (time, number, slug).
TEST_F(Paging, FiftyThousandEntriesOfOneDayPageEachOnceInOrder) {
    constexpr int kEntries = 50000;
    constexpr int kPerSecond = 50;
    constexpr int kDay = 1767225600;
    struct Made {
        std::uint64_t at;
        std::string file;
    };
    std::vector<Made> made;
    fs::create_directories(dir());
    for (int n = 0; n < kEntries; ++n) {
        // 50,000 entries at fifty a second fill 1000 distinct times, 80 seconds apart; the last
        // lies 79,920 seconds after the first, within one day.
        const std::uint64_t at = kDay + static_cast<std::uint64_t>(n / kPerSecond) * 80;
        // The first entry of a second has no number in its name, the second gets "-2" and the last
        // "-50".
        const int in_second = n % kPerSecond;
        const std::string file =
                std::to_string(at) + (in_second ? "-" + std::to_string(in_second + 1) : "") + "-Созвон.json";
        // Written plainly: through the JSON library and a stream, the writing alone took most of the test.
        const std::string text = R"({"created_at":)" + std::to_string(at) + R"(,"key":"/rec/)" + std::to_string(n) +
                                 R"(.m4a","n":)" + std::to_string(n) + "}";
        FILE* out = std::fopen((dir() / file).c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        made.push_back({at, file});
    }
    // Within one second the names decide, compared byte by byte and descending, not by their
    // number: the name without a number comes first, as its Cyrillic letter outranks the digits,
    // then "-9", and "-50" comes before "-5".
    std::sort(made.begin(), made.end(),
              [](const Made& a, const Made& b) { return a.at != b.at ? a.at > b.at : a.file > b.file; });

    std::vector<std::string> seen;
    std::optional<history::HistoryCursor> cursor;
    do {
        const json page = page_at(cursor);
        ASSERT_EQ(page["total"], kEntries);
        for (const auto& item : page["items"]) {
            const int n = item["n"].get<int>();
            const std::uint64_t at = kDay + static_cast<std::uint64_t>(n / kPerSecond) * 80;
            const int in_second = n % kPerSecond;
            // The name is rebuilt from n by the same rule as above, because the items do not carry
            // their file names.
            seen.push_back(std::to_string(at) + (in_second ? "-" + std::to_string(in_second + 1) : "") +
                           "-Созвон.json");
        }
        // A null nextCursor is a valid argument that yields an empty position, which ends the
        // loop.
        cursor = *history::read_cursor(&page["nextCursor"]);
        // A page that promises more must be full; only the last one may be short.
        ASSERT_TRUE(!cursor || page["items"].size() == history::kPageSize);
    } while (cursor);
    // The sizes must agree first, or the loop below could read past the end of seen.
    ASSERT_EQ(seen.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) ASSERT_EQ(seen[i], made[i].file) << "place " << i;

    // One of a second's fifty goes, found by its key and time; its neighbours stay.
    const int victim = 12345;
    // Entry 12345 falls in second 246 (12345 / 50) at place 45, so its file carries "-46". A
    // multiple of 50 would have no number, and the name built below would not fit it.
    const std::uint64_t at = kDay + static_cast<std::uint64_t>(victim / kPerSecond) * 80;
    const auto deleted = history::delete_entry("/rec/" + std::to_string(victim) + ".m4a", at, false);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(
            fs::exists(dir() / (std::to_string(at) + "-" + std::to_string(victim % kPerSecond + 1) + "-Созвон.json")));
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries - 1));
}

TEST_F(Paging, CursorPositionsBetweenAndOnEntries) {
    write_text(dir() / "a.json", json({{"created_at", 10}, {"n", 1}}).dump());
    write_text(dir() / "b.json", json({{"created_at", 20}, {"n", 2}}).dump());
    write_text(dir() / "c.json", json({{"created_at", 20}, {"n", 3}}).dump());
    write_text(dir() / "d.json", json({{"created_at", 30}, {"n", 4}}).dump());
    // A cursor is a place in the order by time and name, and the page holds what comes strictly
    // after it; no entry has to be there. Time 25 falls between 30 and 20, so 3, 2 and 1 follow.
    // At time 20 the name "zzz" stands before both files, while "c.json" leaves out entry 3
    // itself.
    const struct {
        std::uint64_t at;
        std::string file;
        std::vector<int> items;
    } cases[] = {
            {25, "", {3, 2, 1}},    {20, "c.json", {2, 1}}, {20, "b.json", {1}},
            {20, "zzz", {3, 2, 1}}, {31, "", {4, 3, 2, 1}}, {10, "a.json", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbers(page_at(history::HistoryCursor{c.at, c.file})["items"]), c.items) << c.at << " " << c.file;
}

TEST_F(Paging, CursorArgumentChecks) {
    // No argument and a JSON null are both valid and mean the start of the list, hence the
    // dereference: the outer layer holds, the inner one is empty.
    EXPECT_FALSE(*history::read_cursor(nullptr));
    const json null_value = nullptr;
    EXPECT_FALSE(*history::read_cursor(&null_value));
    // Here the outer layer itself must be false: a missing field, a negative, fractional or quoted
    // time, a file that is no string, an array of the wrong length and a bare string are all
    // refused instead of being read as the start.
    for (const char* bad : {R"({"file": "a"})", R"({"createdAt": 1})", R"({"createdAt": -1, "file": "a"})",
                            R"({"createdAt": 1.5, "file": "a"})", R"({"createdAt": "1", "file": "a"})",
                            R"({"createdAt": 1, "file": 2})", R"([1])", R"([1, "a", 2])", R"([-1, "a"])", R"("x")"}) {
        const json v = json::parse(bad);
        EXPECT_FALSE(history::read_cursor(&v)) << bad;
    }
    const json ok = json::parse(R"({"createdAt": 5, "file": "a.json", "extra": true})");
    EXPECT_EQ((*history::read_cursor(&ok))->file, "a.json");
    // A two-element array of time and file is accepted as well as the object.
    const json pair = json::parse(R"([5, "b.json"])");
    const auto from_pair = *history::read_cursor(&pair);
    ASSERT_TRUE(from_pair);
    EXPECT_EQ(from_pair->created_at, 5u);
    EXPECT_EQ(from_pair->file, "b.json");
}

TEST_F(Paging, MissingFolderGivesEmptyAnswers) {
    // Comparing whole objects also fixes the set of keys in the answer.
    EXPECT_EQ(page_at(std::nullopt), json::parse(R"({"items": [], "nextCursor": null, "total": 0, "unreadable": 0})"));
    EXPECT_EQ(search_for("иван"), json::parse(R"({"items": [], "matches": 0})"));
    EXPECT_EQ(history::history_total(), 0u);
}

TEST_F(Paging, TotalCountsOnlyReadableFiles) {
    write_text(dir() / "a.json", R"({"created_at": 1})");
    write_text(dir() / "b.json", R"({"created_at": )");
    EXPECT_EQ(history::history_total(), 1u);
}

class Search : public Paging {
protected:
    void SetUp() override {
        // The base step comes first, so the cache is empty before the entries are written.
        Paging::SetUp();
        put("1.json", {{"created_at", 1},
                       {"file", "C:\\Записи\\Звонок 1.m4a"},
                       {"kind", "call"},
                       {"title", "Планёрка"},
                       {"call_app", "Telefon"},
                       {"names", {"Иван", nullptr, ""}}});
        // With file empty, the name to search comes from key: "demo.mp4" finds this entry.
        put("2.json", {{"created_at", 2}, {"key", "D:/video/Demo.MP4"}, {"file", ""}, {"names", {"Пётр", "Иван"}}});
        put("3.json", {{"created_at", 3}, {"kind", "dictation"}, {"text", "ЕЛКА в лесу"}, {"target_app", "Блокнот"}});
        // The kind is matched by case and a title that is not a string is passed over, yet the
        // entry is still found by its file name.
        put("4.json", {{"created_at", 4}, {"kind", "Call"}, {"title", 5}, {"file", "/rec/ёлка.wav"}});
    }
    void put(const std::string& name, const json& e) { write_text(dir() / name, e.dump()); }
    std::vector<int> found(const std::string& query) {
        std::vector<int> out;
        // The answer is kept in a variable, since looping over a part of a temporary would leave
        // the loop with a dangling reference.
        const json result = search_for(query);
        for (const auto& item : result["items"]) out.push_back(item["created_at"].get<int>());
        return out;
    }
};

TEST_F(Search, MatchesLowerCaseSubstringsOfTheSearchText) {
    // Query and text are both folded to lower case and the query is trimmed, then sought as one
    // run of characters. The fields therefore have to be adjacent in the search text: "telefon
    // иван" matches because the app is followed by the first name, and the null and empty names
    // add nothing. A query of white space matches nothing, not everything.
    const struct {
        const char* query;
        std::vector<int> found;
    } cases[] = {
            {"иван", {2, 1}},
            {"  ИВАН ", {2, 1}},
            {"ИвАн", {2, 1}},
            {"иван созвон", {}},       // words in another order
            {"созвон планёрка", {1}},  // next to each other
            {"созвон", {1}},           // "Call" is not a call
            {"планерка", {}},          // ё is not е
            {"ёлка", {4}},
            {"елка", {3}},  // upper-case Cyrillic folded
            {"1.m4a", {1}},
            {"звонок 1.m4a", {1}},
            {"записи", {}},  // only the last path component
            {"demo.mp4", {2}},
            {"video", {}},
            {"telefon иван", {1}},
            {"блокнот", {3}},
            {"пётр иван", {2}},
            {"\t\n ", {}},
            {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.query), c.found) << c.query;
    EXPECT_EQ(search_for("иван")["matches"], 2);
    EXPECT_EQ(search_for(" ")["matches"], 0);
}

TEST_F(Search, AtMostTwoHundredItemsButEveryMatchCounted) {
    // The four entries from SetUp have to go, as Demo.MP4 would match the query too.
    fs::remove_all(dir());
    entries(230);
    auto r = search_for(".mp4");
    EXPECT_EQ(r["matches"], 230);
    // The 200 newest of 230, from 230 down to 31.
    EXPECT_EQ(numbers(r["items"]), range(230, 31));
    // One of the 200 newest unreadable while its row stays.
    const fs::path victim = dir() / "e00200.json";
    const auto when = fs::last_write_time(victim);
    std::string text = testsupport::read_text(victim);
    // The closing brace becomes a space, so the file keeps its size but no longer parses.
    text.back() = ' ';
    testsupport::replace_at(victim, text, when);
    r = search_for(".mp4");
    // Matches are counted from the rows, so the broken file still counts. Its place among the
    // items is not filled by the next match, unlike on a page, which leaves 199.
    EXPECT_EQ(r["matches"], 230);
    EXPECT_EQ(r["items"].size(), 199u);
}

// Enough rows that several threads share the scan: the matches still come
// newest first across their ranges, and every one is counted.
TEST_F(Search, ALongHistoryIsScannedWholeAndInOrder) {
    fs::remove_all(dir());
    entries(3000);
    // This finds the numbers ending in 1, from 1 to 2991: one in ten of 3000.
    const auto r = search_for("1.mp4");
    EXPECT_EQ(r["matches"], 300);
    std::vector<int> newest;
    // Two hundred steps of ten end at 1001; the hundred older matches are counted but not
    // returned.
    for (int n = 2991; newest.size() < 200; n -= 10) newest.push_back(n);
    EXPECT_EQ(numbers(r["items"]), newest);
    EXPECT_EQ(search_for("3000.mp4")["matches"], 1);
    EXPECT_EQ(search_for("1000.mp4")["matches"], 1);
}

}  // namespace
