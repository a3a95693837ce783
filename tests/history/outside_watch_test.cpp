#include "history/outside_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "history/entries.h"
#include "history/index.h"
#include "history/paging.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;
using namespace std::chrono_literals;

class OutsideEntries : public testsupport::TempEnvTest {
protected:
    void SetUp() override { history::drop_index_cache(); }
    void TearDown() override { history::drop_index_cache(); }
    static fs::path dir() { return history::transcripts_dir(); }
    static void entry(const std::string& name, int n) {
        write_text(dir() / name, json({{"key", "/rec/" + std::to_string(n) + ".mp4"}, {"created_at", n}}).dump());
    }
    static std::set<std::string> keys(const std::vector<json>& payloads) {
        std::set<std::string> out;
        for (const auto& p : payloads) out.insert(p.value("key", ""));
        return out;
    }
};

// Another program adds, rewrites and removes entry files while History is
// open: the pages are told of each, once; of the program's own write the
// watch tells nothing (its own event told it).
TEST_F(OutsideEntries, ReachTheOpenPagesAsTheProgramsOwnDo) {
    entry("a.json", 1);
    entry("b.json", 2);
    (void)history::history_page(std::nullopt);  // History is open
    testsupport::EventRecorder events;
    history::watch_outside_entries();
    ASSERT_TRUE(history::upsert_entry({{"key", "/rec/own.mp4"}, {"created_at", 10}}));
    entry("c.json", 3);
    write_text(dir() / "b.json", json({{"key", "/rec/2.mp4"}, {"created_at", 2}, {"title", "новое"}}).dump());
    fs::remove(dir() / "a.json");
    ASSERT_TRUE(events.wait_for("history:removed", 1));
    ASSERT_TRUE(events.wait_for("history:added", 2));
    // A burst of a copied folder is told file by file once it settles.
    for (int n = 100; n < 400; ++n) entry("copy" + std::to_string(n) + ".json", n);
    ASSERT_TRUE(events.wait_for("history:added", 302));
    const auto added = events.payloads("history:added");
    EXPECT_EQ(added.size(), 302u);
    EXPECT_EQ(keys(added).size(), 302u);
    EXPECT_TRUE(keys(added).contains("/rec/3.mp4"));
    EXPECT_FALSE(keys(added).contains("/rec/own.mp4"));
    EXPECT_EQ(keys(events.payloads("history:removed")), std::set<std::string>{"/rec/1.mp4"});
    EXPECT_EQ(history::history_total(), 303u);
}

// A look aside (the one that notes a settled folder, the watch's own) may
// come between the program's write of an entry file and its noting the row:
// it takes the row in but tells the pages nothing, as the program's own event
// tells them.
TEST_F(OutsideEntries, ALookDuringTheProgramsOwnWriteTellsNothingOfIt) {
    entry("a.json", 1);
    (void)history::history_page(std::nullopt);
    history::keep_outside_changes();
    std::lock_guard guard(history::lock());
    const std::string bytes = json({{"key", "/rec/own.mp4"}, {"created_at", 10}}).dump();
    history::OwnEntryWrite own(dir() / "own.json");
    write_text(dir() / "own.json", bytes);
    entry("theirs.json", 2);
    std::set<std::string> told;
    for (const auto& c : history::take_outside_changes(dir())) told.insert(c.file);
    EXPECT_EQ(told, std::set<std::string>{"theirs.json"});
    own.written(bytes);
    EXPECT_TRUE(history::find_entry_with_key(dir(), "/rec/own.mp4"));
}

// Files another program writes in quick turns, after the program's own
// write or its last lookup: a time within the same tick of the file system's
// clock leaves the folder's time as it was, and the next lookup still finds
// the file.
TEST_F(OutsideEntries, AFileWrittenInTheTickOfTheLastLookIsFound) {
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        if (n % 2) ASSERT_TRUE(history::upsert_entry({{"key", "/own/" + std::to_string(n)}, {"created_at", n}}));
        entry("e" + std::to_string(n) + ".json", n);
        const auto found = history::find_entry_with_key(dir(), "/rec/" + std::to_string(n) + ".mp4");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->file.filename(), "e" + std::to_string(n) + ".json");
    }
}

// Another program's change and a look may come between the program's start
// of a write and its end: the row is still the program's own, and the look
// after it tells the pages nothing of it.
TEST_F(OutsideEntries, AnOwnWriteThatALookOvertookIsNotToldLater) {
    entry("a.json", 1);
    (void)history::history_page(std::nullopt);
    history::keep_outside_changes();
    std::lock_guard guard(history::lock());
    const auto told = [&] {
        std::set<std::string> files;
        for (const auto& c : history::take_outside_changes(dir())) files.insert(c.file);
        return files;
    };
    {
        history::OwnEntryWrite own(dir() / "own.json");
        entry("theirs.json", 2);
        EXPECT_EQ(told(), std::set<std::string>{"theirs.json"});
        const std::string bytes = json({{"key", "/rec/own.mp4"}, {"created_at", 10}}).dump();
        write_text(dir() / "own.json", bytes);
        own.written(bytes);
    }
    EXPECT_EQ(told(), std::set<std::string>{});
    EXPECT_TRUE(history::find_entry_with_key(dir(), "/rec/own.mp4"));
}

// A file another program is still writing when a look comes has no row yet;
// its bytes come later without a change of the folder's time, and the next
// lookup still finds it.
TEST_F(OutsideEntries, AFileStillBeingWrittenAtALookIsFoundOnceWritten) {
    entry("a.json", 1);
    write_text(dir() / "b.json", "{\"key\": \"/rec/");
    EXPECT_FALSE(history::find_entry_with_key(dir(), "/rec/2.mp4"));
    // Long enough after the folder's last change that a look trusts its time.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(history::find_entry_with_key(dir(), "/rec/2.mp4"));
    entry("b.json", 2);
    const auto found = history::find_entry_with_key(dir(), "/rec/2.mp4");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file.filename(), "b.json");
}

}  // namespace
