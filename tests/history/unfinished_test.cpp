#include "history/unfinished.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "history/deletion.h"
#include "history/entries.h"
#include "history/index.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class Unfinished : public testsupport::TempEnvTest {
protected:
    void SetUp() override { start(); }
    void TearDown() override { start(); }
    // What the program knows of the history at a start of its own.
    static void start() {
        history::wait_index_written();
        history::drop_index_cache();
        history::forget_unfinished_list();
    }
    fs::path dir() const { return history::transcripts_dir(); }
    fs::path list_file() const { return env.data_dir() / "transcripts-unfinished.json"; }
    static json entry(int n, json marks = json::object()) {
        json e = {{"created_at", 1700000000 + n}, {"key", "/rec/" + std::to_string(n) + ".wav"}};
        e.update(marks);
        return e;
    }
    fs::path file(int n) const { return dir() / ("e" + std::to_string(n) + ".json"); }
    void save(int n, json marks = json::object()) {
        std::lock_guard guard(history::lock());
        ASSERT_TRUE(history::save_entry(file(n), entry(n, std::move(marks))));
    }
    std::set<std::string> listed() const {
        std::set<std::string> names;
        for (const auto& name : json::parse(read_text(list_file()))) names.insert(name.get<std::string>());
        return names;
    }
    static std::vector<int> numbers(const std::vector<json>& entries) {
        std::vector<int> out;
        for (const auto& e : entries)
            out.push_back(static_cast<int>(e["created_at"].get<std::uint64_t>() - 1700000000));
        return out;
    }
};

const json kInProgress = {{"in_progress", true}};
const json kVideoPending = {{"video_pending", true}};
const json kFinished = {{"in_progress", false}, {"video_pending", false}};

TEST_F(Unfinished, TheListNamesWhatIsUnfinishedAndTheStartReadsThoseAlone) {
    for (int n = 0; n < 4; ++n) save(n);
    (void)history::unfinished_entries();  // the first start: no list yet, every entry is read
    save(1, kInProgress);
    save(2, kVideoPending);
    save(3, kInProgress);
    save(3, kFinished);
    EXPECT_EQ(listed(), (std::set<std::string>{"e1.json", "e2.json"}));
    EXPECT_TRUE(history::unfinished_entries().empty()) << "what this run wrote is its own";

    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{2, 1})) << "newest first";
    // An entry the list does not name, older than the list, is not read:
    // written behind the program's back, it stays as it is.
    write_text(file(7), entry(7, kInProgress).dump());
    fs::last_write_time(file(7), fs::last_write_time(list_file()) - std::chrono::hours(1));
    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{2, 1}));
}

// A list put back by a backup or a sync is older than the call killed after
// it: the entries written since are read, and the list names them from then on.
TEST_F(Unfinished, AStaleListDoesNotHideAnEntryWrittenAfterIt) {
    save(1, kInProgress);
    (void)history::unfinished_entries();
    const std::string backup = read_text(list_file());
    const auto backed_up = fs::last_write_time(list_file()) - std::chrono::hours(1);
    save(5, kInProgress);
    write_text(list_file(), backup);
    fs::last_write_time(list_file(), backed_up);
    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{5, 1}));
    EXPECT_EQ(listed(), (std::set<std::string>{"e1.json", "e5.json"}));
}

// A list put back with a fresh time hides nothing the recordings' files show
// cut off: when the entries it leads to do not account for them, the folder
// is read whole and the list names what it found from then on.
TEST_F(Unfinished, AListThatMissesACutOffRecordingIsNotTrusted) {
    save(1, kInProgress);
    (void)history::unfinished_entries();
    const std::string backup = read_text(list_file());
    save(5, kInProgress);
    fs::last_write_time(file(5), fs::last_write_time(file(5)) - std::chrono::hours(1));
    write_text(list_file(), backup);
    const auto named_key = [](const std::vector<json>& entries, const std::string& key) {
        return std::any_of(entries.begin(), entries.end(), [&](const json& e) { return e["key"] == key; });
    };
    start();
    EXPECT_EQ(numbers(history::unfinished_entries(
                      [&](const std::vector<json>& led_to) { return named_key(led_to, "/rec/1.wav"); })),
              (std::vector<int>{1}))
            << "the list accounts for all there is";
    start();
    EXPECT_EQ(numbers(history::unfinished_entries(
                      [&](const std::vector<json>& led_to) { return named_key(led_to, "/rec/5.wav"); })),
              (std::vector<int>{5, 1}));
    EXPECT_EQ(listed(), (std::set<std::string>{"e1.json", "e5.json"}));
    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{5, 1}));
}

// The list holds plain names of its own folder: one naming anything else is
// not trusted, the folder is read whole, and nothing outside it is read.
TEST_F(Unfinished, AListNamingAnythingButItsOwnEntriesIsNotTrusted) {
    save(1, kInProgress);
    const fs::path outside = env.root() / "outside.json";
    fs::create_directories(dir() / "sub");
    write_text(dir() / "sub" / "e9.json", entry(9, kInProgress).dump());
    for (const std::string& name : {outside.string(), std::string("../outside.json"), std::string("sub/e9.json"),
                                    std::string("e1.json\u0000x"), std::string("e1.txt")}) {
        SCOPED_TRACE(name);
        write_text(outside, entry(8, kInProgress).dump());
        write_text(list_file(), "[\"" + name + "\"]");
        start();
        EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{1}));
        EXPECT_EQ(listed(), (std::set<std::string>{"e1.json"}));
        EXPECT_EQ(read_text(outside), entry(8, kInProgress).dump());
    }
}

// A list file that is not a plain file (a FIFO here) is set aside at once,
// and the folder read whole.
TEST_F(Unfinished, AListThatIsNoPlainFileIsSetAside) {
    save(1, kInProgress);
    ASSERT_EQ(::mkfifo(list_file().c_str(), 0600), 0);
    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{1}));
    EXPECT_EQ(listed(), (std::set<std::string>{"e1.json"}));
    fs::path aside = list_file();
    aside += ".broken";
    EXPECT_EQ(fs::status(aside).type(), fs::file_type::fifo);
}

TEST_F(Unfinished, NamesOfEntriesFinishedOrGoneLeaveTheList) {
    for (int n = 0; n < 3; ++n) save(n, kInProgress);
    (void)history::unfinished_entries();
    // Deleted as the page deletes: the list forgets it.
    auto deleted = history::delete_entry("/rec/2.wav", 1700000002, false);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(listed(), (std::set<std::string>{"e0.json", "e1.json"}));
    // A crash between the list and the entry's write leaves a name for an
    // entry still finished, or for none at all.
    write_text(list_file(), json{"e0.json", "e1.json", "e8.json", "e9.json"}.dump());
    write_text(file(8), entry(8, kFinished).dump());

    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{1, 0}));
    EXPECT_EQ(listed(), (std::set<std::string>{"e0.json", "e1.json"}));
}

// A data folder from before the list is read whole once, without the
// history's lock: the pages and the recordings go on meanwhile.
TEST_F(Unfinished, AFolderWithoutTheListIsReadOnceWithoutTheHistorysLock) {
    for (int n = 0; n < 300; ++n)
        write_text(file(n), entry(n, n % 100 == 7   ? kInProgress
                                     : n % 100 == 9 ? kVideoPending
                                                    : json::object())
                                    .dump());
    // Marks spelled with escapes, and a mark that is no boolean true.
    write_text(file(300), R"({"created_at":1700000300,"key":"/rec/300.wav","in_\u0070rogress":true})");
    write_text(file(301), R"({"created_at":1700000301,"key":"/rec/301.wav","in_progress":"true"})");
    write_text(file(302), "{не JSON, \"in_progress\": true");
    std::unique_lock held(history::lock());
    auto checking = std::async(std::launch::async, [] { return history::unfinished_entries(); });
    const bool ended = checking.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.unlock();
    ASSERT_TRUE(ended) << "the check waited for the history's lock";
    EXPECT_EQ(numbers(checking.get()), (std::vector<int>{300, 209, 207, 109, 107, 9, 7}));
    EXPECT_EQ(listed(), (std::set<std::string>{"e7.json", "e9.json", "e107.json", "e109.json", "e207.json", "e209.json",
                                               "e300.json"}));
    start();
    EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{300, 209, 207, 109, 107, 9, 7}));
}

// An entry file that is there but does not read at a start (here a link
// that loops, as any passing read error would) stays to be recovered once it
// reads again, with the list or without it.
TEST_F(Unfinished, AnEntryThatDoesNotReadForAWhileIsNotForgotten) {
    for (const bool with_list : {true, false}) {
        SCOPED_TRACE(with_list ? "the list names it" : "no list yet");
        if (with_list) (void)history::unfinished_entries();  // a start that wrote the list
        for (int n = 0; n < 2; ++n) save(n, n == 1 ? kInProgress : json::object());
        ASSERT_EQ(fs::exists(list_file()), with_list);
        const fs::path kept = dir() / "e1.saved";
        fs::rename(file(1), kept);
        fs::create_symlink(file(1).filename(), file(1));
        start();
        EXPECT_TRUE(history::unfinished_entries().empty());
        EXPECT_EQ(fs::exists(list_file()), with_list) << "a list without it would be trusted from then on";
        fs::remove(file(1));
        fs::rename(kept, file(1));
        start();
        EXPECT_EQ(numbers(history::unfinished_entries()), (std::vector<int>{1}));
        EXPECT_EQ(listed(), (std::set<std::string>{"e1.json"}));
        fs::remove_all(dir());
        fs::remove(list_file());
        start();
    }
}

// Killed at any moment while recordings start and finish, the program
// leaves a list naming every entry that is unfinished on disk.
TEST_F(Unfinished, AKillAtAnyMomentLeavesEveryUnfinishedEntryListed) {
    constexpr int kEntries = 20;
    for (int n = 0; n < kEntries; ++n) save(n);
    (void)history::unfinished_entries();
    for (int delay_ms : {1, 4, 9, 20, 45}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (int round = 0;; ++round) save(round % kEntries, round % 3 ? kInProgress : kFinished);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        std::vector<int> on_disk;
        for (int n = kEntries; n-- > 0;)
            if (history::is_unfinished(json::parse(read_text(file(n))))) on_disk.push_back(n);
        const auto names = listed();
        for (int n : on_disk) EXPECT_TRUE(names.contains(file(n).filename().string())) << n << ", delay " << delay_ms;
        start();
        EXPECT_EQ(numbers(history::unfinished_entries()), on_disk) << "delay " << delay_ms;
    }
}

}  // namespace
