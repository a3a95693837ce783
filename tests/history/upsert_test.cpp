/*
 * Checks how history entries are named, stored, merged, found and extended with compression
 * results. An upsert either creates a file called after the creation time and a slug, or, when the
 * key matches a stored entry, rewrites that entry's own file and keeps some of its fields. Most
 * tests seed the transcripts folder by hand, run one operation and compare both the returned JSON
 * and the files on disk. Each test of the fixture works in a temporary environment, so the
 * folder's full listing can be asserted.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "history/entries.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class Upsert : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return history::transcripts_dir(); }
    // Returns a set because directory order is unspecified. Comparing the full set also reveals
    // stray files, such as a leftover temporary or an unwanted second entry. The folder must
    // exist, or the iterator throws.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir())) out.insert(e.path().filename().string());
        return out;
    }
    json stored(const std::string& name) const { return json::parse(read_text(dir() / name)); }
};

TEST(EntrySlug, StemLettersDigitsSpacesOrTheKindsWord) {
    std::string long_stem;
    // This letter takes two bytes in UTF-8, so the limit is shown to count characters: 80 letters
    // are cut to 60, which is 120 bytes. A cut by bytes would leave half as many.
    for (int i = 0; i < 80; ++i) long_stem += "ж";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "ж";
    // Letters, digits, spaces, "-" and "_" survive and other signs are dropped, so "a-b_c (2)!"
    // becomes "a-b_c 2". A stem made up of dropped signs gives an empty slug, not the kind's word.
    // That word is used when "file" is absent or empty, and a kind that is not text counts as an
    // ordinary recording.
    const struct {
        json data;
        std::string slug;
    } cases[] = {
            {{{"file", "/rec/Звонок #1.mp4"}}, "Звонок 1"},
            {{{"file", "/rec/" + long_stem + ".wav"}}, sixty},
            {{{"file", "/rec/a-b_c (2)!.mkv"}}, "a-b_c 2"},
            {{{"file", "/rec/.hidden"}}, "hidden"},
            {{{"file", "/rec/#!.mp4"}}, ""},
            {{{"kind", "dictation"}}, "надиктовка"},
            {{{"kind", "dictation"}, {"file", ""}}, "надиктовка"},
            {{{"kind", "call"}}, "созвон"},
            {{{"kind", "screen"}}, "запись"},
            {{{"kind", 5}}, "запись"},
            {json::object(), "запись"},
    };
    for (const auto& c : cases) EXPECT_EQ(history::entry_slug(c.data), c.slug) << c.data.dump();
}

TEST_F(Upsert, NewEntriesGetTimeSlugNamesNumberedWhenTaken) {
    // There is no "key" here, so three equal calls make three entries instead of rewriting one.
    // The number that keeps the names apart goes between the time and the slug.
    const json data = {{"created_at", 1700000000}, {"file", "/rec/Встреча.mp4"}, {"utterances", json::array()}};
    auto a = history::upsert_entry(data);
    auto b = history::upsert_entry(data);
    auto c = history::upsert_entry(data);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(files(), (std::set<std::string>{"1700000000-Встреча.json", "1700000000-2-Встреча.json",
                                              "1700000000-3-Встреча.json"}));
    // The exact text pins the stored form: compact, keys in alphabetical order, and nothing added
    // to what the caller gave.
    EXPECT_EQ(read_text(dir() / "1700000000-Встреча.json"),
              R"({"created_at":1700000000,"file":"/rec/Встреча.mp4","utterances":[]})");
}

TEST_F(Upsert, MissingOrInvalidCreationTimeTakesTheClock) {
    // Null stands for leaving the field out. The other values are present but are not non-negative
    // whole numbers, and each must be replaced rather than stored or converted: "100" does not
    // become 100.
    for (const json& at : {json(), json(-5), json(12.5), json("100")}) {
        json data = {{"kind", "dictation"}};
        if (!at.is_null()) data["created_at"] = at;
        // Read before the call so that it is a true lower bound; the five seconds allowed above it
        // absorb a slow run.
        const auto before = static_cast<std::uint64_t>(std::time(nullptr));
        auto stored = history::upsert_entry(data);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_GE((*stored)["created_at"].get<std::uint64_t>(), before) << at.dump();
        EXPECT_LE((*stored)["created_at"].get<std::uint64_t>(), before + 5);
    }
}

TEST_F(Upsert, RewriteOfAKeyMergesRecordingFields) {
    const fs::path media = env.root() / "rec" / "call.wav";
    write_text(media, "x");
    // The link gives the recording a second path. The stored key goes through the link and the new
    // one does not, so the entry is found only if both are resolved to the same file and not
    // compared as text.
    fs::create_symlink(media.parent_path(), env.root() / "link");
    const std::string stored_key = (env.root() / "link" / "call.wav").string();
    // Each field exercises one merge rule: a value to keep, one to override, a null, and a video
    // that must wait until the recording is finished.
    write_text(dir() / "10-call.json", json({{"key", stored_key},
                                             {"created_at", 10},
                                             {"kind", "call"},
                                             {"title", "Планёрка"},
                                             {"in_progress", true},
                                             {"video", "/v.mp4"},
                                             {"call_app", "Telefon"},
                                             {"batch", nullptr},
                                             {"speakers", 0}})
                                               .dump());
    // A file that does not parse must neither stop the search for the key nor be removed by it.
    write_text(dir() / "junk.json", "{nope");
    write_text(dir() / "other.json", json({{"key", "/elsewhere.wav"}, {"created_at", 5}}).dump());

    auto result = history::upsert_entry({{"key", media.string()},
                                         {"kind", "dictation"},
                                         {"title", nullptr},
                                         {"call_app", "Другой"},
                                         {"in_progress", false},
                                         {"speakers", 2}});
    ASSERT_TRUE(result) << result.error();
    // The rewrite goes into the file that already held the entry, so no second file appears.
    EXPECT_EQ(files(), (std::set<std::string>{"10-call.json", "junk.json", "other.json"}));
    const json e = stored("10-call.json");
    EXPECT_EQ(e, *result);
    EXPECT_EQ(e["key"], stored_key);     // the stored form of the key
    EXPECT_EQ(e["kind"], "call");        // stored kind always wins
    EXPECT_EQ(e["title"], "Планёрка");   // null counts as missing
    EXPECT_EQ(e["call_app"], "Другой");  // the new value stays
    EXPECT_FALSE(e.contains("video"));   // not taken from an entry still recording
    EXPECT_EQ(e["created_at"], 10);      // a rewrite without a time keeps the stored one
    EXPECT_EQ(e["speakers"], 2);
    EXPECT_EQ(e["in_progress"], false);
    EXPECT_FALSE(e.contains("batch"));  // a stored null is not carried over

    // Finished: the video is carried over now.
    write_text(dir() / "10-call.json", json({{"key", stored_key}, {"created_at", 10}, {"video", "/v.mp4"}}).dump());
    // This time is given and so replaces the stored 10, but the file keeps its name:
    // "10-call.json" now holds created_at 20. The number in a file name is therefore no reliable
    // source for the time.
    auto again = history::upsert_entry({{"key", stored_key}, {"created_at", 20}});
    ASSERT_TRUE(again);
    EXPECT_EQ(stored("10-call.json"), json({{"key", stored_key}, {"created_at", 20}, {"video", "/v.mp4"}}));
}

// A call a crash cut short stays marked and keeps its time through any later
// rewrite, its transcription included; an ordinary entry takes the new time.
TEST_F(Upsert, AnInterruptedRecordingKeepsItsMarkAndTime) {
    const struct {
        const char* what;
        json stored;
        // Null means that the mark must be absent from the result.
        json expected_interrupted;
        int expected_created_at;
    } cases[] = {
            {"interrupted", {{"key", "/rec/a.wav"}, {"created_at", 10}, {"interrupted", true}}, true, 10},
            {"ordinary", {{"key", "/rec/a.wav"}, {"created_at", 10}}, nullptr, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's entry, which has the same key and would otherwise affect the
        // match.
        fs::remove_all(dir());
        write_text(dir() / "10-a.json", c.stored.dump());
        // The new data does not mention the interruption, so the mark can come only from the
        // stored entry. Both rows offer time 20: the interrupted one must keep 10, the ordinary
        // one must take 20.
        auto result = history::upsert_entry(
                {{"key", "/rec/a.wav"}, {"created_at", 20}, {"names", {"Спикер 1"}}, {"duration_sec", 4.0}});
        ASSERT_TRUE(result) << result.error();
        const json e = stored("10-a.json");
        EXPECT_EQ(e, *result);
        // The null default lets a missing field compare equal to the expected null.
        EXPECT_EQ(e.value("interrupted", json(nullptr)), c.expected_interrupted);
        EXPECT_EQ(e["created_at"], c.expected_created_at);
        EXPECT_EQ(e["names"], json({"Спикер 1"}));
    }
}

TEST_F(Upsert, FindEntryTakesTheNewestOrTheExactTime) {
    write_text(dir() / "a.json", json({{"key", "/rec/a.mp4"}, {"created_at", 10}, {"n", 1}}).dump());
    write_text(dir() / "b.json", json({{"key", "/rec/a.mp4"}, {"created_at", 20}, {"n", 2}}).dump());
    // A time stored as text counts as 0. That is why asking for 0 finds this entry, asking for 30
    // finds none, and the newest is still the one at 20.
    write_text(dir() / "c.json", json({{"key", "/rec/a.mp4"}, {"created_at", "30"}, {"n", 3}}).dump());
    // Valid JSON that is not an object has to be skipped without an error.
    write_text(dir() / "d.json", "[1]");
    const struct {
        std::optional<std::uint64_t> at;
        int n;  // 0: not found
    } cases[] = {{std::nullopt, 2}, {10, 1}, {20, 2}, {0, 3}, {30, 0}};
    for (const auto& c : cases) {
        auto found = history::find_entry(dir(), "/rec/a.mp4", c.at);
        if (c.n == 0) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), "запись не найдена в истории");
        } else {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(found->entry["n"], c.n);
        }
    }
    EXPECT_FALSE(history::find_entry(dir(), "/rec/b.mp4"));
    // A folder that does not exist gives an error result, not an exception.
    EXPECT_FALSE(history::find_entry(env.root() / "none", "/rec/a.mp4"));
    ASSERT_TRUE(history::find_file_entry("/rec/a.mp4"));
    EXPECT_EQ((*history::find_file_entry("/rec/a.mp4"))["n"], 2);
}

TEST_F(Upsert, CompressionResultsJoinTheEntry) {
    ASSERT_TRUE(history::upsert_entry({{"key", "/rec/v.mp4"}, {"file", "/rec/v.mp4"}, {"created_at", 5}}));
    auto updated =
            history::record_compression("/rec/v.mp4", {{"compressed", "/rec/v_c.mp4"}, {"compressed_bytes", 10}});
    // The result has two layers: the outer one says whether the call worked, the inner one whether
    // an entry was found.
    ASSERT_TRUE(updated);
    ASSERT_TRUE(*updated);
    EXPECT_EQ((**updated)["compressed_bytes"], 10);
    EXPECT_EQ(stored("5-v.json")["compressed"], "/rec/v_c.mp4");
    // No entry for the media is a normal outcome, so the outer layer succeeds and the inner one is
    // empty.
    auto none = history::record_compression("/rec/other.mp4", {{"compressed", nullptr}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(Upsert, UnwritableFolderIsAnErrorText) {
    // A plain file at the folder's own path prevents both creating the folder and writing an entry
    // into it.
    write_text(dir(), "a file where the folder should be");
    auto r = history::upsert_entry({{"kind", "call"}});
    EXPECT_FALSE(r);
}

}  // namespace
