#include "history/outside_watch.h"

#include <gtest/gtest.h>

#include "history/entries.h"
#include "history/index.h"
#include "history/paging.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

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

}  // namespace
