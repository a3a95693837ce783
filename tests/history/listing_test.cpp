/*
 * Writes small files straight into the transcripts folder and checks what history::list_entries
 * makes of them: entries ordered by created_at from the newest, parsable files without a usable
 * time after them, everything else left out, and a cap of 400. Both tests also read the captured
 * log, since what the listing stays silent about is part of what they fix.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <set>

#include "history/entries.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

class Listing : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return history::transcripts_dir(); }
    static std::vector<std::string> dumps(const std::vector<json>& values) {
        std::vector<std::string> out;
        for (const auto& v : values) out.push_back(v.dump());
        return out;
    }
};

TEST_F(Listing, NewestFirstInvalidTimesLastJunkLeftOut) {
    EXPECT_TRUE(history::list_entries().empty());  // no folder
    fs::create_directories(dir());
    EXPECT_TRUE(history::list_entries().empty());
    write_text(dir() / "a.json", R"({"created_at": 100})");
    write_text(dir() / "b.json", R"({"created_at": 300})");
    write_text(dir() / "c.json", R"({"created_at": 200})");
    // From here to h.json each file parses but has no whole, non-negative number as its time, so
    // it is kept and sorted last.
    write_text(dir() / "d.json", R"({"created_at": -1, "n": "neg"})");
    write_text(dir() / "e.json", R"({"created_at": 1.5, "n": "frac"})");
    write_text(dir() / "f.json", R"({"created_at": "400", "n": "str"})");
    write_text(dir() / "g.json", R"({"n": "none"})");
    write_text(dir() / "h.json", R"([1, 2])");
    // Junk that must neither show nor stop the listing.
    write_text(dir() / "t.txt", R"({"created_at": 999})");
    // The extension is matched by case, so .JSON does not count.
    write_text(dir() / "u.JSON", R"({"created_at": 999})");
    // To std::filesystem a name that is only ".json" has no extension.
    write_text(dir() / ".json", R"({"created_at": 999})");
    write_text(dir() / "v.json", R"({"created_at": 999)");
    write_text(dir() / "w.json", "");
    write_text(dir() / "x.json", std::string("{\"created_at\": 999, \"t\": \"\xC3\x28\"}"));
    // The length is given because the constructor would otherwise stop at the first NUL and repeat
    // the empty file above.
    write_text(dir() / "y.json", std::string("\x00\x00\x00", 3));
    write_text(dir() / "z.json", R"({"created_at": 999, "utterances": [{"start": )");
    fs::create_directories(dir() / "folder.json");
    fs::create_symlink(dir() / "nowhere", dir() / "dangling.json");

    const auto list = history::list_entries();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0]["created_at"], 300);
    EXPECT_EQ(list[1]["created_at"], 200);
    EXPECT_EQ(list[2]["created_at"], 100);
    // The order among entries without a valid time is left open, so they are compared as a set.
    std::set<std::string> rest;
    for (std::size_t i = 3; i < list.size(); ++i) rest.insert(list[i].dump());
    EXPECT_EQ(rest, (std::set<std::string>{R"({"created_at":-1,"n":"neg"})", R"({"created_at":1.5,"n":"frac"})",
                                           R"({"created_at":"400","n":"str"})", R"({"n":"none"})", "[1,2]"}));
    EXPECT_TRUE(testsupport::log_entries().empty());
}

TEST_F(Listing, AtMostFourHundredWithOneWarning) {
    // Names are not padded: "99.json" sorts after "401.json", so the order checked below can only
    // come from created_at.
    for (int n = 1; n <= 401; ++n) write_text(dir() / (std::to_string(n) + ".json"), json({{"created_at", n}}).dump());
    auto list = history::list_entries();
    ASSERT_EQ(list.size(), 400u);
    EXPECT_EQ(list.front()["created_at"], 401);
    EXPECT_EQ(list.back()["created_at"], 2);
    EXPECT_EQ(testsupport::log_entries(),
              std::vector<std::string>{"WARN история: показываем 400 из 401 записей — остальные лежат на диске"});
    // Exactly 400 files remain, which is at the cap but not over it, so the second listing must
    // add no warning.
    fs::remove(dir() / "1.json");
    EXPECT_EQ(history::list_entries().size(), 400u);
    EXPECT_EQ(testsupport::log_entries().size(), 1u);
}

}  // namespace
