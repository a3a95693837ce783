/*
 * Calls the saved-voice commands by name and checks the places they may touch: the answer, the
 * in-memory store inside the process-wide AppState, and speakers.json in the test's data folder.
 * Voices are seeded through save_voices, which writes the file and then loads it, so memory and
 * disk start out equal. The rename tests also seed transcript entries, because a rename rewrites
 * the names there too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "store/speakers_db.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

class VoiceCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        save_voices({});
    }
    static speakers::SpeakerStore& store() { return lib::states().get<jobs::AppState>().voices; }
    fs::path db_file() const { return env.data_dir() / "speakers.json"; }

    // Puts a database on disk and loads it the way start-up does.
    void save_voices(const std::vector<speakers::SpeakerRec>& voices) {
        speakers::Db db{std::string(speakers::kEmbedderId), voices};
        write_text(db_file(), voices::serialize_db(db));
        // The store outlives a single test, so the old contents and the readable flag are reset by
        // hand; voices found after load_db then came from the file and not from an earlier
        // seeding.
        store().db = {};
        store().readable = true;
        speakers::load_db(env.data_dir(), store());
    }
    std::vector<std::string> names_in_memory() {
        std::vector<std::string> out;
        for (const auto& [name, count] : speakers::list_voices(store())) out.push_back(name);
        return out;
    }
    void write_entry(const std::string& file, const json& entry) {
        write_text(env.data_dir() / "transcripts" / file, entry.dump());
    }
    json entry(const std::string& file) { return json::parse(read_text(env.data_dir() / "transcripts" / file)); }
};

TEST_F(VoiceCommands, ListKeepsTheStoredOrder) {
    EXPECT_EQ(call_command("list_speakers").answer.json, "[]");
    // Neither alphabetical nor by count (3, 1, 12), so sorting of either kind would show in the
    // answer.
    save_voices({{"Борис", {0.1f, 0.2f}, 3}, {"анна", {0.3f, 0.1f}, 1}, {"Вера", {0.5f, 0.5f}, 12}});
    EXPECT_EQ(call_command("list_speakers", commands::Body(commands::Bytes{})).answer.json,
              R"([{"name":"Борис","count":3},{"name":"анна","count":1},{"name":"Вера","count":12}])");
}

TEST_F(VoiceCommands, DeleteIgnoresLetterCaseButNothingElse) {
    save_voices({{"анна", {0.1f}, 1}, {"Борис", {0.2f}, 1}, {"Анна", {0.3f}, 2}, {"Вера", {0.4f}, 1}});
    struct Case {
        json args;
        std::string error;  // empty: deleted
        // What remains after this row, in stored order. The rows share one database, so deletions
        // add up: "АННА" removes both "анна" and "Анна" and leaves two voices, then "вера" leaves
        // only "Борис".
        std::vector<std::string> left;
    };
    const std::string args = "invalid args `name` for command `delete_saved_speaker`: ";
    // The refused rows come first and must leave all four voices. A trailing space is not trimmed,
    // so "Вера " does not match "Вера"; a name of 1 << 20 characters is quoted in the error only
    // up to its first 80, followed by an ellipsis.
    const Case cases[] = {
            {{{"name", "Вера "}}, "голос «Вера » не найден", {"анна", "Борис", "Анна", "Вера"}},
            {{{"name", ""}}, "голос «» не найден", {"анна", "Борис", "Анна", "Вера"}},
            {{{"name", std::string(1 << 20, 'x')}},
             "голос «" + std::string(80, 'x') + "…» не найден",
             {"анна", "Борис", "Анна", "Вера"}},
            {json::object(),
             args + "command delete_saved_speaker missing required key name",
             {"анна", "Борис", "Анна", "Вера"}},
            {{{"name", 1}}, args + "invalid type: integer `1`, expected a string", {"анна", "Борис", "Анна", "Вера"}},
            {{{"name", "АННА"}}, "", {"Борис", "Вера"}},
            {{{"name", "вера"}}, "", {"Борис"}},
    };
    for (const auto& c : cases) {
        const auto out = call_command("delete_saved_speaker", c.args);
        if (c.error.empty())
            EXPECT_TRUE(out.resolved() && out.value().is_null()) << out.error();
        else
            EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(names_in_memory(), c.left) << c.args.dump().substr(0, 40);
        // What is on disk is what is in memory.
        const auto on_disk = speakers::parse_db(read_text(db_file()));
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->speakers.size(), c.left.size());
    }
}

TEST_F(VoiceCommands, AFailedSaveKeepsTheVoice) {
    save_voices({{"Анна", {0.1f}, 1}});
    // A folder in the file's place: the new file cannot be renamed over it.
    fs::remove(db_file());
    // Works only once the file is gone: a folder cannot be created below a regular file.
    fs::create_directories(db_file() / "inside");
    const auto out = call_command("delete_saved_speaker", json{{"name", "анна"}});
    EXPECT_EQ(out.error().rfind("не удалось сохранить базу голосов: ", 0), 0u) << out.error();
    // The lower-case name did match, so the command got as far as saving; the failure must leave
    // the voice in memory with its count.
    EXPECT_EQ(names_in_memory(), std::vector<std::string>{"Анна"});
    EXPECT_EQ(call_command("list_speakers").answer.json, R"([{"name":"Анна","count":1}])");
}

TEST_F(VoiceCommands, RenameCarriesTheNameIntoStoredTranscripts) {
    save_voices({{"Анна", {0.1f, 0.2f}, 1}, {"Борис", {0.3f, 0.4f}, 1}});
    write_entry("1-a.json", {{"key", "/m/a.mp3"}, {"created_at", 1}, {"names", {"анна", "Спикер 2"}}});
    write_entry("2-b.json", {{"key", "/m/b.mp3"}, {"created_at", 2}, {"names", {"Борис"}}});
    write_entry("3-c.json", {{"key", "/m/c.mp3"}, {"created_at", 3}, {"names", {"Спикер 1", "Анна"}}});

    const auto out = call_command("rename_saved_speaker", json{{"oldName", "Анна"}, {"newName", "  Анна Петровна "}});
    ASSERT_TRUE(out.resolved()) << out.error();
    // The answer counts the transcripts changed: 1-a and 3-c hold the name, in either letter case,
    // and 2-b does not.
    EXPECT_EQ(out.value(), 2);
    // Spaces around the new name are trimmed, the one inside stays, and the voice keeps its place
    // in the list.
    EXPECT_EQ(names_in_memory(), (std::vector<std::string>{"Анна Петровна", "Борис"}));
    EXPECT_EQ(entry("1-a.json")["names"], (json{"Анна Петровна", "Спикер 2"}));
    EXPECT_EQ(entry("2-b.json")["names"], (json{"Борис"}));
    EXPECT_EQ(entry("3-c.json")["names"], (json{"Спикер 1", "Анна Петровна"}));

    // Into a voice that already has the name: merged, one voice left.
    const auto merged = call_command("rename_saved_speaker", json{{"oldName", "борис"}, {"newName", "Анна Петровна"}});
    // Only 2-b names "Борис"; the two entries that already carry the target name are not counted.
    EXPECT_EQ(merged.value(), 1);
    // Merging adds the counts of both voices, 1 + 1 = 2.
    EXPECT_EQ(call_command("list_speakers").answer.json, R"([{"name":"Анна Петровна","count":2}])");
}

TEST_F(VoiceCommands, RenameRefusalsChangeNothing) {
    save_voices({{"Анна", {0.1f}, 1}});
    write_entry("1-a.json", {{"key", "/m/a.mp3"}, {"created_at", 1}, {"names", {"Анна"}}});
    const std::string before = read_text(db_file());
    const std::string args = "invalid args `";
    struct Case {
        json args;
        std::string error;
    };
    const Case cases[] = {
            {{{"oldName", "Вера"}, {"newName", "Ольга"}}, "голос «Вера» не найден"},
            {{{"oldName", "Анна"}, {"newName", "   "}}, "пустое имя"},
            {{{"oldName", "Анна"}, {"newName", std::string(101 * 2, 'x')}},
             "имя спикера слишком длинное или содержит служебные символы"},
            {{{"oldName", "Анна"}, {"newName", std::string(1 << 20, 'x')}},
             "имя спикера слишком длинное или содержит служебные символы"},
            {{{"oldName", "Анна"}, {"newName", "a\u0007b"}},
             "имя спикера слишком длинное или содержит служебные символы"},
            {{{"oldName", "Анна"}},
             "invalid args `newName` for command `rename_saved_speaker`: command rename_saved_speaker "
             "missing required key newName"},
            {{{"oldName", nullptr}, {"newName", "x"}},
             "invalid args `oldName` for command `rename_saved_speaker`: invalid type: null, expected a string"},
    };
    // No row resets the store: each relies on the refusals before it having changed nothing.
    for (const auto& c : cases) EXPECT_EQ(call_command("rename_saved_speaker", c.args).error(), c.error);
    EXPECT_EQ(read_text(db_file()), before);
    EXPECT_EQ(entry("1-a.json")["names"], (json{"Анна"}));
}

}  // namespace
