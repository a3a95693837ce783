/*
 * Calls the history commands by name and checks both their answers and the JSON entry files in the
 * transcripts folder. Tests seed that folder directly with put() and read it back with stored(),
 * so a command is judged by what reached the disk and not only by what it said. Entries are
 * addressed by key, narrowed by createdAt when one is given. The last test takes the history lock
 * itself to show that waiting commands block no others and finish in the order they were sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "history/entries.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

// Repeats whole strings, so a Cyrillic letter, two bytes in UTF-8, is never cut; n of zero or less
// gives an empty text.
std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

class HistoryCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::ensure_process_states(); }
    fs::path folder() const { return env.data_dir() / "transcripts"; }
    // Writes the entry file without going through a command. Fields in extra replace the defaults
    // of the same name, and a file name used before is overwritten.
    void put(const std::string& file, std::uint64_t created_at, const std::string& key, json extra = json::object()) {
        json e = {{"key", key}, {"created_at", created_at}, {"utterances", json::array()}, {"names", json::array()}};
        e.update(extra);
        write_text(folder() / file, e.dump());
    }
    // Throws when the file is missing or broken, which fails the test that asked for it.
    json stored(const std::string& file) { return json::parse(read_text(folder() / file)); }
};

// With no entries the commands answer empty values rather than errors, and the null cursor says
// that no page follows.
TEST_F(HistoryCommands, EmptyHistory) {
    EXPECT_EQ(call_command("history_page", {{"before", nullptr}}).value(),
              json({{"items", json::array()}, {"nextCursor", nullptr}, {"total", 0}, {"unreadable", 0}}));
    EXPECT_EQ(call_command("history_total").value(), 0);
    EXPECT_EQ(call_command("history_list").value(), json::array());
}

TEST_F(HistoryCommands, PagesByCursorInEitherForm) {
    // One entry more than a page holds, created at 1000 to 1100. Pages run from newest to oldest,
    // so the first takes 1100 down to 1001 and leaves only 1000 for the second.
    for (int i = 0; i < 101; ++i) put("e" + std::to_string(1000 + i) + ".json", 1000 + i, "/m/" + std::to_string(i));
    const auto first = call_command("history_page").value();
    ASSERT_EQ(first["items"].size(), 100u);
    EXPECT_EQ(first["total"], 101);
    const json cursor = first["nextCursor"];
    ASSERT_TRUE(cursor.is_object());
    // The cursor is accepted as the object the page received or as the pair [createdAt, file];
    // both must lead to the same last entry.
    for (const json& before : {cursor, json::array({cursor["createdAt"], cursor["file"]})}) {
        const auto second = call_command("history_page", {{"before", before}}).value();
        ASSERT_EQ(second["items"].size(), 1u) << before;
        EXPECT_EQ(second["items"][0]["created_at"], 1000);
        EXPECT_TRUE(second["nextCursor"].is_null());
    }
    // A pair without its file, an object without one and a negative time are refused, not taken
    // for a request for the first page.
    for (const json& bad : {json::array({1}), json({{"createdAt", 5}}), json({{"createdAt", -1}, {"file", "x"}})}) {
        const auto r = call_command("history_page", {{"before", bad}});
        EXPECT_TRUE(r.rejected()) << bad;
    }
}

TEST_F(HistoryCommands, SearchIgnoresCaseAndBlankQueries) {
    put("a.json", 1, "/m/a", {{"title", "встреча по бюджету"}});
    put("b.json", 2, "/m/b", {{"title", "планёрка"}});
    // The query is trimmed and compared without case, Cyrillic included, and may match part of a
    // word: "БЮДЖЕТ" finds "бюджету". A query of blanks alone matches nothing instead of
    // everything, while a missing one is an error.
    const auto hit = call_command("history_search", {{"query", "  БЮДЖЕТ "}}).value();
    EXPECT_EQ(hit["matches"], 1);
    EXPECT_EQ(hit["items"][0]["key"], "/m/a");
    EXPECT_EQ(call_command("history_search", {{"query", " \t "}}).value(),
              json({{"items", json::array()}, {"matches", 0}}));
    EXPECT_TRUE(call_command("history_search").rejected());
}

TEST_F(HistoryCommands, RenameNormalisesAndRemovesTitles) {
    put("a.json", 7, "/m/a");
    struct Case {
        std::string title;
        std::string stored;
    } cases[] = {
            {"  Итоги \t недели  ", "Итоги недели"},
            {repeat("ж", 250), repeat("ж", 200)},
            {"   ", ""},
    };
    // The cases run on one entry in turn, so the blank title has to remove the one stored just
    // before it. The limit counts letters, not bytes: 250 letters of two bytes each become 200
    // letters, which is 400 bytes.
    for (const auto& c : cases) {
        const auto r = call_command("rename_history", {{"key", "/m/a"}, {"createdAt", 7}, {"title", c.title}});
        ASSERT_TRUE(r.resolved()) << r.error();
        EXPECT_EQ(r.value(), c.stored);
        const auto e = stored("a.json");
        if (c.stored.empty())
            EXPECT_FALSE(e.contains("title"));
        else
            EXPECT_EQ(e["title"], c.stored);
        EXPECT_TRUE(e["updated_at"].is_number_unsigned());
    }
    // The key fits but the creation time does not, and that is enough for the entry not to be
    // found.
    EXPECT_EQ(call_command("rename_history", {{"key", "/m/a"}, {"createdAt", 8}, {"title", "x"}}).error(),
              "запись не найдена в истории");
}

TEST_F(HistoryCommands, UpdateKeepsSpeakerCountUnlessGiven) {
    put("a.json", 7, "/m/a", {{"num_speakers", 3}});
    // A line may come as an object or as an array in the order start, end, speaker, text; both are
    // stored as objects.
    const json lines = json::array({{{"start", 0.5}, {"end", 1.0}, {"text", "привет"}, {"speaker", 0u}},
                                    json::array({1.0, 2.0, nullptr, "пока"})});
    auto r = call_command("update_history", {{"key", "/m/a"},
                                             {"createdAt", nullptr},
                                             {"utterances", lines},
                                             {"names", {"Анна"}},
                                             {"numSpeakers", nullptr}});
    ASSERT_TRUE(r.resolved()) << r.error();
    auto e = stored("a.json");
    // A null numSpeakers leaves the stored 3 alone, whereas the 0 sent further down is a real
    // value and replaces it.
    EXPECT_EQ(e["num_speakers"], 3);
    EXPECT_EQ(e["names"], json({"Анна"}));
    ASSERT_EQ(e["utterances"].size(), 2u);
    EXPECT_EQ(e["utterances"][1]["text"], "пока");
    r = call_command("update_history",
                     {{"key", "/m/a"}, {"utterances", lines}, {"names", json::array()}, {"numSpeakers", 0}});
    ASSERT_TRUE(r.resolved()) << r.error();
    EXPECT_EQ(stored("a.json")["num_speakers"], 0);
    EXPECT_EQ(call_command("update_history", {{"key", "/m/none"}, {"utterances", lines}, {"names", json::array()}})
                      .error(),
              "запись не найдена в истории");
    // Utterances lacking an end and a text are refused before anything is written, so the file
    // must stay the same byte for byte.
    const std::string before = read_text(folder() / "a.json");
    EXPECT_TRUE(call_command("update_history",
                             {{"key", "/m/a"}, {"utterances", {{{"start", 0}}}}, {"names", json::array()}})
                        .rejected());
    EXPECT_EQ(read_text(folder() / "a.json"), before);
}

TEST_F(HistoryCommands, DeleteAnswersWhetherAnEntryWent) {
    put("a.json", 7, "/m/a");
    // A creation time that does not match is answered with false and not an error, and the file
    // stays.
    EXPECT_EQ(call_command("delete_history", {{"key", "/m/a"}, {"createdAt", 8}}).value(), false);
    EXPECT_TRUE(fs::exists(folder() / "a.json"));
    EXPECT_EQ(call_command("delete_history", {{"key", "/m/a"}, {"createdAt", 7}, {"withVideo", nullptr}}).value(),
              true);
    EXPECT_FALSE(fs::exists(folder() / "a.json"));
    EXPECT_TRUE(call_command("delete_history", {{"key", 5}}).rejected());
}

// The history's commands wait for its lock off the window's thread, which
// goes on answering the other pages; their answers keep the order the page
// sent them in, each as it would have been.
TEST_F(HistoryCommands, TheWindowNeverWaitsForTheHistoryAndTheAnswersKeepTheirOrder) {
    put("a.json", 7, "/m/a");
    put("b.json", 8, "/m/b");
    // Held by the test's own thread. Until the unlock, history commands may only be dispatched:
    // waiting here for the answer of one would never end.
    std::unique_lock held(history::lock());
    // The order shows in the results: the page must miss the entry deleted before it, and the
    // search word exists only in the title set by the rename before it.
    const std::vector<std::pair<std::string, json>> sent = {
            {"delete_history", {{"key", "/m/b"}, {"createdAt", 8}}},
            {"history_page", {{"before", nullptr}}},
            {"history_total", json::object()},
            {"rename_history", {{"key", "/m/a"}, {"createdAt", nullptr}, {"title", "  Новое имя "}}},
            {"history_search", {{"query", "новое"}}},
    };
    std::vector<std::future<commands::Answer>> answers;
    for (const auto& [name, args] : sent) answers.push_back(testsupport::dispatch_command(name, args));
    // The window's other commands are answered meanwhile.
    EXPECT_EQ(call_command("app_version").answer.kind, commands::Answer::Kind::Json);
    EXPECT_TRUE(call_command("get_settings").resolved());
    // A timeout is the expected result: each answer gets 50 ms in which it must not arrive.
    for (auto& answer : answers)
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
                << "answered under the lock";
    held.unlock();
    std::vector<json> values;
    for (auto& answer : answers) {
        // The long limit turns a stuck command into a failure; get() alone would hang the test
        // run.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto a = answer.get();
        ASSERT_EQ(a.kind, commands::Answer::Kind::Json) << a.json;
        values.push_back(json::parse(a.json));
    }
    EXPECT_EQ(values[0], true);
    ASSERT_EQ(values[1]["items"].size(), 1u) << "the page came after the deletion";
    EXPECT_EQ(values[1]["items"][0]["key"], "/m/a");
    EXPECT_EQ(values[2], 1);
    EXPECT_EQ(values[3], "Новое имя");
    EXPECT_EQ(values[4]["matches"], 1) << "the search came after the rename";
}

}  // namespace
