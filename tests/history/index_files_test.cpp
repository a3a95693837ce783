#include "history/index_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "history/deletion.h"
#include "history/entries.h"
#include "history/index.h"
#include "history/paging.h"
#include "history/text_scan.h"
#include "support/event_recorder.h"
#include "support/log_lines.h"
#include "support/plain_user.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class IndexFiles : public testsupport::TempEnvTest {
protected:
    void SetUp() override { history::drop_index_cache(); }
    void TearDown() override {
        history::hold_index_work(false);  // a test that failed while holding it
        history::drop_index_cache();
    }
    fs::path dir() const { return history::transcripts_dir(); }
    fs::path rows_file() const { return env.data_dir() / "transcripts-index.json"; }
    fs::path changes_file() const { return env.data_dir() / "transcripts-index.json.changes"; }
    fs::path head_file() const { return env.data_dir() / "transcripts-index.json.head"; }
    std::vector<history::HistoryIndexRow> load() {
        std::lock_guard guard(history::lock());
        return history::load_index(dir());
    }
    // Entries long enough that one changed row is small against the index.
    void make_entries(int count) {
        json lines = json::array();
        for (int i = 0; i < 30; ++i) lines.push_back({{"start", i}, {"end", i + 1}, {"text", "реплика для объёма"}});
        for (int n = 0; n < count; ++n) save(n, "запись " + std::to_string(n), lines);
    }
    void save(int n, const std::string& title, const json& lines = json::array()) {
        const json entry = {
                {"created_at", n}, {"key", "/r/" + std::to_string(n)}, {"title", title}, {"utterances", lines}};
        ASSERT_TRUE(history::save_entry(dir() / ("e" + std::to_string(n) + ".json"), entry));
    }
    // Entries enough for the index to be written aside, written plainly:
    // synced writes of each would make the test slow.
    void make_many(int count) {
        for (int n = 0; n < count; ++n)
            write_text(dir() / ("e" + std::to_string(n) + ".json"),
                       json{{"created_at", n}, {"key", "/r/" + std::to_string(n)}, {"title", "запись"}}.dump());
    }
    // Each row's search text is what its entry file gives now.
    void expect_rows_as_files(const std::vector<history::HistoryIndexRow>& rows, const std::string& when = "") {
        for (const auto& row : rows) {
            history::HistoryIndexRow from_file;
            ASSERT_TRUE(history::build_row(read_text(dir() / row.file), from_file));
            ASSERT_EQ(*row.search, *from_file.search) << row.file << when;
        }
    }
    // The entry files the changes file has row lines for, in order; the
    // notes of the folder's time that a look aside adds are no rows.
    std::vector<std::string> changed_rows() const {
        std::vector<std::string> files;
        if (!fs::exists(changes_file())) return files;
        std::istringstream changes(read_text(changes_file()));
        for (std::string line; std::getline(changes, line);)
            if (!line.starts_with(R"({"listed_folder_ns":)")) files.push_back(json::parse(line).value("file", ""));
        return files;
    }
    // What a fresh start reads from the files, without the folder.
    std::optional<history::IndexRows> stored() {
        history::IndexOnDisk disk;
        return history::read_index_files(dir(), disk);
    }
};

TEST_F(IndexFiles, OneChangedEntryAddsALineInsteadOfRewritingTheIndex) {
    make_entries(50);
    load();
    const std::string rows_before = read_text(rows_file());
    save(7, "переименована");
    load();
    EXPECT_EQ(read_text(rows_file()), rows_before);
    // The changed row's line; a look aside may have noted the folder's time
    // too, once the first look's change had settled, and on a busy machine
    // the watch's late word of the program's own write adds the same row again.
    auto rows_changed = changed_rows();
    ASSERT_FALSE(rows_changed.empty());
    rows_changed.erase(std::unique(rows_changed.begin(), rows_changed.end()), rows_changed.end());
    EXPECT_EQ(rows_changed, std::vector<std::string>{"e7.json"});
    fs::remove(dir() / "e8.json");
    load();

    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 49u);
    EXPECT_EQ(history::plain_text(*rows->at("e7.json").search), "7 переименована");
    EXPECT_FALSE(rows->contains("e8.json"));
    history::drop_index_cache();
    EXPECT_EQ(load().size(), 49u);
}

TEST_F(IndexFiles, ManyChangesWriteTheIndexAnew) {
    make_entries(20);
    load();
    for (int round = 0; round < 20; ++round) {
        save(round % 20, "правка " + std::to_string(round));
        load();
    }
    // The changes never outgrow their share of the rows file; a rewrite in
    // the last round leaves no changes file at all.
    const auto changes_bytes = fs::exists(changes_file()) ? fs::file_size(changes_file()) : 0;
    EXPECT_LE(changes_bytes * 8, fs::file_size(rows_file()));
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(history::plain_text(*rows->at("e19.json").search), "19 правка 19");
    EXPECT_EQ(history::plain_text(*rows->at("e0.json").search), "0 правка 0");
}

TEST_F(IndexFiles, AnIndexWithoutChangesFileIsReadAsBefore) {
    write_text(dir() / "a.json", R"({"created_at": 1, "title": "альфа"})");
    const auto size = fs::file_size(dir() / "a.json");
    const auto modified =
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::file_clock::to_sys(fs::last_write_time(dir() / "a.json")).time_since_epoch())
                    .count();
    // A row as the index file has always held it; its text tells it was used.
    write_text(rows_file(), R"([{"file":"a.json","size":)" + std::to_string(size) + R"(,"modified_ns":)" +
                                    std::to_string(modified) + R"(,"created_at":1,"key":"","search":"из индекса"}])");
    const auto rows = load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(history::plain_text(*rows[0].search), "из индекса");
}

TEST_F(IndexFiles, ALineCutShortEndsTheChangesAndTheNextChangeWritesAnew) {
    make_entries(30);
    load();
    save(3, "третья");
    load();
    const std::string whole = read_text(changes_file());
    write_text(changes_file(), whole + R"({"file":"e4.json","size":1)");
    auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(history::plain_text(*rows->at("e3.json").search), "3 третья");

    history::drop_index_cache();
    load();
    save(5, "пятая");
    load();
    // Written anew, once what the look started aside is done: no row is
    // left in the changes file.
    history::wait_index_written();
    EXPECT_TRUE(changed_rows().empty()) << read_text(changes_file());
    rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(history::plain_text(*rows->at("e3.json").search), "3 третья");
    EXPECT_EQ(history::plain_text(*rows->at("e5.json").search), "5 пятая");
}

// A start reads the rows without their texts from the head file; the texts
// come from the rows file once a search wants them.
TEST_F(IndexFiles, AStartReadsTheHeadAndASearchStillFindsEveryText) {
    make_entries(40);
    load();
    ASSERT_TRUE(fs::exists(head_file()));
    save(7, "переименована");
    load();  // one line in the changes file; rows and head stay

    history::drop_index_cache();
    {
        std::lock_guard guard(history::lock());
        const auto rows = history::index_rows(dir());
        ASSERT_EQ(rows->size(), 40u);
        std::size_t without_text = 0;
        for (const auto& row : *rows) without_text += !row.search;
        EXPECT_EQ(without_text, 39u) << "only the changed row came with its text";
    }
    EXPECT_EQ(history::history_total(), 40u);
    const json found = json::parse(history::history_search("переименована"));
    EXPECT_EQ(found["matches"], 1);
    EXPECT_EQ(json::parse(history::history_search("запись 23"))["matches"], 1);
    expect_rows_as_files(load());
}

TEST_F(IndexFiles, AHeadCutShortOrOfAnotherRowsFileIsPassedOver) {
    make_entries(30);
    load();
    const std::string head = read_text(head_file());
    const std::string rows_text = read_text(rows_file());
    for (const std::string& damaged : {head.substr(0, head.size() / 2), std::string("[]"), std::string()}) {
        write_text(head_file(), damaged);
        history::drop_index_cache();
        const auto rows = load();
        ASSERT_EQ(rows.size(), 30u) << damaged;
        for (const auto& row : rows) EXPECT_TRUE(row.search && !row.search->empty()) << row.file;
        // Written again for the next start.
        EXPECT_EQ(read_text(head_file()), head) << damaged;
    }
    // Rows file replaced by one of other rows (an older copy): its head no
    // longer belongs to it; the listing makes up the difference.
    save(3, "новая");
    fs::remove(changes_file());
    write_text(rows_file(), rows_text);
    history::drop_index_cache();
    EXPECT_EQ(json::parse(history::history_search("новая"))["matches"], 1);
    EXPECT_EQ(history::history_total(), 30u);
}

TEST_F(IndexFiles, AnIndexWrittenAnewRightAfterAStartKeepsEveryText) {
    make_entries(30);
    load();
    save(2, "вторая");
    load();
    // A changes line cut short: the next store writes everything anew, while
    // the rows still wait for their texts.
    write_text(changes_file(), read_text(changes_file()) + R"({"file":"e9)");
    history::drop_index_cache();
    save(4, "четвёртая");
    EXPECT_EQ(history::history_total(), 30u);
    history::wait_index_written();
    EXPECT_TRUE(changed_rows().empty()) << read_text(changes_file());
    const auto rows = stored();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 30u);
    for (const auto& [name, row] : *rows) {
        history::HistoryIndexRow from_file;
        ASSERT_TRUE(history::build_row(read_text(dir() / name), from_file));
        EXPECT_EQ(*row.search, *from_file.search) << name;
    }
}

TEST_F(IndexFiles, TextsAreWrittenAsTheJsonLibraryWritesThem) {
    const std::string title = "кавычка \" слэш \\ строка\nтаб\tзвонок\x01\x1f\x7f конец";
    ASSERT_TRUE(history::save_entry(dir() / "a.json", json{{"created_at", 1}, {"key", "/r/\"1\""}, {"title", title}}));
    load();
    const std::string written = read_text(rows_file());
    history::HistoryIndexRow row;
    ASSERT_TRUE(history::build_row(read_text(dir() / "a.json"), row));
    EXPECT_NE(written.find(",\"key\":" + json("/r/\"1\"").dump() +
                           ",\"search\":" + json(history::plain_text(*row.search)).dump() + "}"),
              std::string::npos)
            << written;
    history::drop_index_cache();
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows->at("a.json").search, *row.search);
}

// Runs `round` over and over in a child process and kills it after `delay_ms`.
void killed_after(int delay_ms, const std::function<void(int)>& round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        for (int n = 0;; ++n) round(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(IndexFiles, KillWhileChangingLosesNoEntry) {
    constexpr int kEntries = 300;
    make_entries(kEntries);
    load();
    for (int delay_ms : {1, 3, 7, 15, 30, 60}) {
        // Changes entries over and over, each followed by a look that stores its row.
        ASSERT_NO_FATAL_FAILURE(killed_after(delay_ms, [&](int round) {
            save(round % kEntries, "круг " + std::to_string(round));
            load();
        }));

        // The files as the kill left them give every entry its current row.
        history::drop_index_cache();
        const auto rows = load();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries)) << "delay " << delay_ms;
        ASSERT_NO_FATAL_FAILURE(expect_rows_as_files(rows, ", delay " + std::to_string(delay_ms)));
        const auto kept = stored();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), static_cast<std::size_t>(kEntries));
    }
}

// A long history's index is written anew on a thread of its own: the looks
// answer meanwhile, and a delete and a new record made during the write end
// up in the index files.
TEST_F(IndexFiles, ALongHistorysIndexIsWrittenAsideAndKeepsWhatChangedMeanwhile) {
    constexpr int kEntries = 1200;
    make_many(kEntries);
    history::hold_index_work(true);
    EXPECT_EQ(json::parse(history::history_page(std::nullopt))["items"].size(), history::kPageSize);
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
    EXPECT_FALSE(fs::exists(rows_file())) << "answered before the index was written";

    // The write holds no history lock: a delete goes through meanwhile.
    auto deleted = history::delete_entry("/r/5", 5, false);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    save(5000, "новая");
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
    history::hold_index_work(false);
    history::wait_index_written();

    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(kEntries));
    EXPECT_FALSE(rows->contains("e5.json"));
    ASSERT_TRUE(rows->contains("e5000.json"));
    EXPECT_EQ(history::plain_text(*rows->at("e5000.json").search), "5000 новая");
    history::drop_index_cache();
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
    EXPECT_EQ(json::parse(history::history_search("новая"))["matches"], 1);
}

// Killed while the index of a long history is written aside, the program
// leaves the old index or none, never a part of one that a start trusts.
TEST_F(IndexFiles, KillWhileWritingAsideLeavesNoDamagedIndex) {
    constexpr int kEntries = 1200;
    make_many(kEntries);
    load();
    history::wait_index_written();
    for (int delay_ms : {5, 20, 60, 150}) {
        // Writes the index anew over and over, changing an entry each time.
        ASSERT_NO_FATAL_FAILURE(killed_after(delay_ms, [&](int round) {
            save(round % kEntries, "круг " + std::to_string(round));
            fs::remove(changes_file());
            fs::remove(rows_file());
            history::drop_index_cache();
            load();
        }));

        history::drop_index_cache();
        const auto rows = load();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries)) << "delay " << delay_ms;
        ASSERT_NO_FATAL_FAILURE(expect_rows_as_files(rows, ", delay " + std::to_string(delay_ms)));
        history::wait_index_written();
    }
}

// Without an index file a long history answers its first pages from its
// newest entry files while the older ones are read aside; a record saved
// and an entry deleted meanwhile end up in the index.
TEST_F(IndexFiles, ARebuildAnswersTheFirstPagesFromTheNewestEntriesWhileTheRestAreRead) {
    constexpr int kEntries = 2100;
    constexpr int kFirst = 1700000000;
    // Named as the program names them: the creation time first.
    for (int n = 0; n < kEntries; ++n)
        write_text(dir() / (std::to_string(kFirst + n) + "-запись.json"),
                   json{{"created_at", kFirst + n}, {"key", "/r/" + std::to_string(n)}, {"title", "запись"}}.dump());
    history::hold_index_work(true);
    json page = json::parse(history::history_page(std::nullopt));
    ASSERT_EQ(page["items"].size(), history::kPageSize);
    EXPECT_EQ(page["items"][0]["created_at"], kFirst + kEntries - 1);
    EXPECT_EQ(page["items"][99]["created_at"], kFirst + kEntries - 100);
    EXPECT_EQ(page["total"], kEntries) << "the files still being read are counted";
    EXPECT_FALSE(page["nextCursor"].is_null());
    // How far the reading has come: the newest files are read, the rest wait.
    ASSERT_TRUE(page.contains("indexing"));
    EXPECT_EQ(page["indexing"]["files"], kEntries);
    EXPECT_GE(page["indexing"]["read"], history::kPageSize);
    EXPECT_LT(page["indexing"]["read"], kEntries);
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
    {
        std::lock_guard guard(history::lock());
        std::size_t unread = 0;
        const auto rows = history::index_rows(dir(), &unread);
        EXPECT_GT(unread, 0u) << "the older files were still being read";
        EXPECT_EQ(rows->size() + unread, static_cast<std::size_t>(kEntries));
    }
    ASSERT_TRUE(history::save_entry(dir() / "e5000.json",
                                    json{{"created_at", kFirst + 5000}, {"key", "/r/5000"}, {"title", "новая"}}));
    page = json::parse(history::history_page(std::nullopt));
    EXPECT_EQ(page["items"][0]["title"], "новая");
    EXPECT_EQ(page["total"], kEntries + 1);
    history::hold_index_work(false);

    // An old entry the first answers did not read is found by its key.
    auto deleted = history::delete_entry("/r/3", kFirst + 3, false);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
    history::wait_index_written();
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(kEntries));
    EXPECT_FALSE(rows->contains(std::to_string(kFirst + 3) + "-запись.json"));
    EXPECT_TRUE(rows->contains(std::to_string(kFirst) + "-запись.json"));
    EXPECT_TRUE(rows->contains("e5000.json"));
    // Listed by name alone, each file got its size and time as it was read.
    for (const auto& [name, row] : *rows) {
        struct stat st {};
        ASSERT_EQ(::stat((dir() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(row.size, static_cast<std::uint64_t>(st.st_size)) << name;
        EXPECT_EQ(row.modified_ns, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec)
                << name;
    }
    EXPECT_FALSE(json::parse(history::history_page(std::nullopt)).contains("indexing")) << "every file is read";
    history::drop_index_cache();
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries));
}

// A long history's rows file without a head that fits it (its time lost in
// a copy, or an older version's) is read aside: the first page comes from
// the newest files, and then the rows of the files it noted as they are
// come from it, the others from their files.
TEST_F(IndexFiles, ALongRowsFileWithoutItsHeadIsReadAsideAndItsRowsTaken) {
    constexpr int kEntries = 2100;
    make_many(kEntries);
    load();
    history::wait_index_written();
    // A text only the rows file holds tells that its row was taken; the
    // head no longer fits the rows file rewritten so.
    json rows = json::parse(read_text(rows_file()));
    for (auto& row : rows)
        if (row["file"] == "e7.json") row["search"] = "из индекса";
    write_text(rows_file(), rows.dump());
    write_text(dir() / "e9.json", json{{"created_at", 9}, {"key", "/r/9"}, {"title", "правлена после"}}.dump());
    write_text(dir() / "e5000.json", json{{"created_at", 5000}, {"key", "/r/5000"}, {"title", "новая"}}.dump());
    history::drop_index_cache();

    history::hold_index_work(true);
    const json page = json::parse(history::history_page(std::nullopt));
    EXPECT_EQ(page["items"].size(), history::kPageSize);
    EXPECT_EQ(page["total"], kEntries + 1);
    ASSERT_TRUE(page.contains("indexing")) << "the rows file is not read before the first page";
    EXPECT_LT(page["indexing"]["read"], kEntries);
    history::hold_index_work(false);

    EXPECT_EQ(json::parse(history::history_search("из индекса"))["matches"], 1);
    EXPECT_EQ(json::parse(history::history_search("правлена после"))["matches"], 1);
    EXPECT_EQ(json::parse(history::history_search("новая"))["matches"], 1);
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries + 1));
    history::wait_index_written();
    ASSERT_TRUE(fs::exists(head_file()));
    history::drop_index_cache();
    EXPECT_EQ(json::parse(history::history_search("из индекса"))["matches"], 1) << "the next start reads the new head";
}

TEST_F(IndexFiles, AStartTrustsAnUnchangedFolderAndChecksItsFilesAside) {
    for (int n = 0; n < 3; ++n) save(n, "запись " + std::to_string(n));
    EXPECT_EQ(load().size(), 3u);
    ASSERT_TRUE(testsupport::age_an_hour(dir()));
    EXPECT_EQ(load().size(), 3u);
    EXPECT_TRUE(history::peek_listed(dir())) << "the look noted the folder's time";
    history::wait_index_written();  // the program's looks are over: it has ended
    // Rewritten in place by hand, as no program of ours writes: the folder
    // keeps its time.
    write_text(dir() / "e1.json", json{{"created_at", 99}, {"key", "/r/1"}, {"title", "исправлено вручную"}}.dump());
    write_text(dir() / "e2.json", "{не JSON");

    testsupport::EventRecorder events;
    history::drop_index_cache();  // a start
    history::hold_index_work(true);
    // No listing: the rows are those the index files hold.
    EXPECT_EQ(history::history_total(), 3u);
    EXPECT_EQ(json::parse(history::history_search("исправлено"))["matches"], 0);
    history::hold_index_work(false);
    history::wait_index_written();
    // The check aside put them right, and told the pages.
    EXPECT_EQ(history::history_total(), 2u);
    const auto found = json::parse(history::history_search("исправлено"));
    ASSERT_EQ(found["matches"], 1);
    EXPECT_EQ(found["items"][0]["created_at"], 99);
    const auto added = events.payloads("history:added");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["title"], "исправлено вручную");
    const auto removed = events.payloads("history:removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0]["key"], "/r/2");
    // The index files hold the corrections for the next start.
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at("e1.json").created_at, 99u);
}

TEST_F(IndexFiles, AStartListsAFolderChangedSinceOrJustChanged) {
    for (int n = 0; n < 3; ++n) save(n, "запись " + std::to_string(n));
    EXPECT_EQ(load().size(), 3u);
    ASSERT_TRUE(testsupport::age_an_hour(dir()));
    EXPECT_EQ(load().size(), 3u);
    history::wait_index_written();  // the program's looks are over: it has ended
    // An entry added while the program was not running changes the folder's time.
    write_text(dir() / "e7.json", json{{"created_at", 7}, {"key", "/r/7"}, {"title", "добавлена"}}.dump());
    history::drop_index_cache();
    history::hold_index_work(true);
    EXPECT_EQ(history::history_total(), 4u);
    // A look just after a change notes no time: a change in the same tick of
    // the file system's clock would leave it as it was...
    EXPECT_FALSE(history::peek_listed(dir()));
    history::hold_index_work(false);
    // ...a look aside notes it once that tick has passed with the folder as
    // it was, and the next start takes the rows as they are.
    history::wait_index_written();
    EXPECT_TRUE(history::peek_listed(dir()));
    history::drop_index_cache();
    history::hold_index_work(true);
    EXPECT_EQ(history::history_total(), 4u);
    EXPECT_EQ(json::parse(history::history_search("добавлена"))["matches"], 1);
    history::hold_index_work(false);
}

TEST_F(IndexFiles, ADeletionDuringARebuildDoesNotWaitForTheRestToBeRead) {
    constexpr int kEntries = 6000;
    constexpr int kFirst = 1700000000;
    for (int n = 0; n < kEntries; ++n)
        write_text(dir() / (std::to_string(kFirst + n) + "-запись.json"),
                   json{{"created_at", kFirst + n}, {"key", "/r/" + std::to_string(n)}, {"title", "запись"}}.dump());
    // The same key and time twice among the old files: the first listed goes.
    // The copy names its key twice, and the last one counts.
    write_text(dir() / "копия.json",
               R"({"key":"/другая","created_at":)" + std::to_string(kFirst + 7) + R"(,"key":"/r/7","title":"копия"})");
    history::hold_index_work(true);  // the older files wait to be read
    json page = json::parse(history::history_page(std::nullopt));
    ASSERT_TRUE(page.contains("indexing"));

    // Deleted while the rebuild is held: a deletion that waited for it would never end.
    auto deleting = std::async(std::launch::async, [] { return history::delete_entry("/r/3", kFirst + 3, false); });
    const bool ended = deleting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) history::hold_index_work(false);  // lets it end, and the test with it
    ASSERT_TRUE(ended) << "the deletion waited for the rebuild";
    auto deleted = deleting.get();
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(fs::exists(dir() / (std::to_string(kFirst + 3) + "-запись.json")));
    auto gone = history::delete_entry("/r/3", kFirst + 3, false);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone) << "already gone";
    std::string first;
    for (const auto& item : fs::directory_iterator(dir()))
        if (const auto name = item.path().filename().string();
            name == "копия.json" || name == std::to_string(kFirst + 7) + "-запись.json") {
            first = name;
            break;
        }
    auto twin = history::delete_entry("/r/7", kFirst + 7, false);
    ASSERT_TRUE(twin);
    EXPECT_TRUE(*twin);
    EXPECT_FALSE(fs::exists(dir() / first)) << "the first listed of the two";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), kEntries - 1);
    page = json::parse(history::history_page(std::nullopt));
    EXPECT_EQ(page["total"], kEntries - 1);

    history::hold_index_work(false);
    history::wait_index_written();
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(kEntries - 1));
    EXPECT_FALSE(rows->contains(std::to_string(kFirst + 3) + "-запись.json"));
    EXPECT_FALSE(rows->contains(first));
}

// The keys of the files still unread are found in their bytes: however a
// key is written, a deletion meanwhile finds exactly the entries whose own
// key it is.
TEST_F(IndexFiles, ADeletionDuringARebuildFindsKeysHoweverTheyAreWritten) {
    constexpr int kFirst = 1700000000;
    for (int n = 0; n < 2100; ++n)
        write_text(dir() / (std::to_string(kFirst + n) + "-запись.json"),
                   json{{"created_at", kFirst + n}, {"key", "/r/" + std::to_string(n)}}.dump());
    const struct {
        const char* text;
        const char* key;
        bool deleted;
    } cases[] = {
            {R"({"k\u0065y":"/x/escaped","created_at":5})", "/x/escaped", true},
            {R"({"key":"\/x\/slash","created_at":6})", "/x/slash", true},
            {R"({ "key" : "/x/spaced" , "created_at" : 8 })", "/x/spaced", true},
            {R"({"key":"/x/twice","created_at":10,"key":"/x/last"})", "/x/last", true},
            {R"({"key":"/x/first","created_at":11,"key":"/x/later"})", "/x/first", false},
            {R"({"note":{"key":"/x/nested"},"created_at":7,"title":"key"})", "/x/nested", false},
            {R"({"title":"\"key\":\"/x/inside\"","created_at":9})", "/x/inside", false},
            {R"({"key":"/x/broken","created_at":12)", "/x/broken", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        write_text(dir() / ("1000-старая-" + std::to_string(i) + ".json"), cases[i].text);
    history::hold_index_work(true);  // the older files wait to be read
    ASSERT_TRUE(json::parse(history::history_page(std::nullopt)).contains("indexing"));
    for (const auto& c : cases) {
        auto deleting =
                std::async(std::launch::async, [&] { return history::delete_entry(c.key, std::nullopt, false); });
        const bool ended = deleting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!ended) history::hold_index_work(false);
        ASSERT_TRUE(ended) << c.text;
        const auto deleted = deleting.get();
        ASSERT_TRUE(deleted) << c.text;
        EXPECT_EQ(*deleted, c.deleted) << c.text;
    }
    history::hold_index_work(false);
    history::wait_index_written();
    // Left: the entries whose own key was another, and the one that is no JSON has no row.
    EXPECT_EQ(history::history_total(), 2100u + 3u);
}

// A deletion of an entry of a known time, as the page asks it, during a
// rebuild: found whether or not its file is named for that time, never
// another entry in its place, and the rebuild's end brings none of them back.
// Neither it nor the rebuild waits on a file that is no entry.
TEST_F(IndexFiles, ADeletionOfAKnownTimeDuringARebuildTakesOnlyItsEntry) {
    constexpr int kFirst = 1700000000;
    constexpr int kEntries = 2100;
    for (int n = 0; n < kEntries; ++n)
        write_text(dir() / (std::to_string(kFirst + n) + "-запись.json"),
                   json{{"created_at", kFirst + n}, {"key", "/r/" + std::to_string(n)}, {"title", "запись"}}.dump());
    // Older files, read aside: one named for another time than its own, and
    // one named for a time whose entry has another key.
    write_text(dir() / "1000-переписана.json", json{{"created_at", 4242}, {"key", "/x/rewritten"}}.dump());
    write_text(dir() / "1001-чужая.json", json{{"created_at", 1002}, {"key", "/x/other"}}.dump());
    write_text(dir() / "1001-своя.json", json{{"created_at", 1001}, {"key", "/x/own"}}.dump());
    write_text(dir() / "1002-своя.json", json{{"created_at", 1001}, {"key", "/x/named"}}.dump());
    const fs::path fifo = dir() / "1003-канал.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Lets an open that waits on it end, and no other wait on it begin.
    const auto free_fifo = [&] {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        fs::remove(fifo);
    };
    const struct {
        const char* key;
        std::uint64_t at;
        bool deleted;
        const char* file;  // gone after it
    } cases[] = {
            {"/r/5", kFirst + 5, true, "1700000005-запись.json"},  // named for its time, unread
            {"/x/rewritten", 4242, true, "1000-переписана.json"},  // named for another time
            {"/x/other", 1002, true, "1001-чужая.json"},  // so is it, and the file named for its own is another key's
            {"/x/own", 1001, true, "1001-своя.json"},     // named for its time, beside another
            {"/x/named", 1001, true, "1002-своя.json"},   // named for another time, none for its own left
            {"/r/6", kFirst + 7, false, ""},              // another entry's time
            {"/r/8", kFirst + 8, true, "1700000008-запись.json"},
    };
    history::hold_index_work(true);  // the older files wait to be read
    ASSERT_TRUE(json::parse(history::history_page(std::nullopt)).contains("indexing"));
    for (const auto& c : cases) {
        auto deleting = std::async(std::launch::async, [&] { return history::delete_entry(c.key, c.at, false); });
        const bool ended = deleting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!ended) free_fifo();
        ASSERT_TRUE(ended) << c.key;
        const auto deleted = deleting.get();
        ASSERT_TRUE(deleted) << c.key;
        EXPECT_EQ(*deleted, c.deleted) << c.key;
        if (c.deleted) EXPECT_FALSE(fs::exists(dir() / c.file)) << c.key;
    }
    EXPECT_TRUE(fs::exists(dir() / "1700000006-запись.json")) << "another time keeps its entry";
    EXPECT_TRUE(fs::exists(dir() / "1700000007-запись.json")) << "another key keeps its entry";
    history::hold_index_work(false);
    auto ending = std::async(std::launch::async, [] { history::wait_index_written(); });
    const bool rebuilt = ending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!rebuilt) free_fifo();
    ASSERT_TRUE(rebuilt) << "the rebuild waited on the FIFO";
    const auto rows = stored();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(kEntries - 2));
    for (const auto& c : cases)
        if (c.deleted) EXPECT_FALSE(rows->contains(c.file)) << c.file;
    EXPECT_EQ(history::history_total(), static_cast<std::uint64_t>(kEntries - 2));
}

}  // namespace

namespace {

// Entries whose rights are taken away after they were indexed keep their size
// and time. A start of 50,000 entries with 500 of them so: what is not 0
// failed, and says where. Run as a plain user, whom the rights bind.
int count_made_unreadable_at_a_start(const fs::path& root, const fs::path& dir) {
    constexpr int kEntries = 50000;
    constexpr int kTakenEvery = 100;  // 500 of them
    if (!testsupport::become_plain_user(root)) return 3;
    fs::create_directories(dir);
    for (int n = 0; n < kEntries; ++n) {
        // Written plainly: through the JSON library and a stream, the writing alone takes most of the time.
        const std::string text = R"({"created_at":)" + std::to_string(1700000000 + n) + R"(,"key":"/rec/)" +
                                 std::to_string(n) + R"(.m4a","title":"Созвон )" + std::to_string(n) + "\"}";
        FILE* out = std::fopen((dir / (std::to_string(n) + ".json")).c_str(), "wb");
        if (!out) return 4;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    if (history::history_total() != kEntries) return 5;
    history::wait_index_written();
    for (int n = 0; n < kEntries; n += kTakenEvery)
        if (::chmod((dir / (std::to_string(n) + ".json")).c_str(), 0) != 0) return 6;

    testsupport::EventRecorder events;
    history::drop_index_cache();  // a start
    const auto started = std::chrono::steady_clock::now();
    (void)history::history_total();  // its first look, from the index files
    if (!events.wait_for("history:unreadable", 1, std::chrono::seconds(10))) return 7;
    const auto took = std::chrono::steady_clock::now() - started;
    const auto told = events.payloads("history:unreadable");
    const std::size_t taken = kEntries / kTakenEvery;
    if (told.size() != 1 || told[0]["unreadable"] != taken || told[0]["total"] != kEntries - taken ||
        told[0]["keys"].size() != taken)
        return 8;
    const json page = json::parse(history::history_page(std::nullopt));
    if (page["total"] != kEntries - taken || page["unreadable"] != taken ||
        history::history_total() != kEntries - taken)
        return 9;
    history::wait_index_written();
    const auto named = testsupport::log_entries_starting("WARN история: не читаются файлы записей, их нет в списке (" +
                                                         std::to_string(taken) + "): ");
    if (named.size() != 1) return 10;
    std::fprintf(stderr, "%zu of %d entries found unreadable %lld ms after the start\n", taken, kEntries,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return 0;
}

}  // namespace

// Counted apart within seconds of the start, told to the pages once and
// named once in the log, not left in the total until their page is read.
TEST_F(IndexFiles, EntriesMadeUnreadableAfterIndexingAreCountedSoonAfterAStart) {
    EXPECT_EXIT(::_exit(count_made_unreadable_at_a_start(env.root(), dir())), ::testing::ExitedWithCode(0),
                "500 of 50000 entries found unreadable");
}
