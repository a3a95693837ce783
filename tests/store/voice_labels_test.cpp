/*
 * Checks how a saved voice name reaches the transcripts: a speaker is remembered, the records are
 * relabelled, and a renamed voice is carried over into them. The calls under test take a snapshot
 * with read_all, then look up each candidate again by key under the history lock, work out its
 * names from that current entry, save it and update its transcript files. FakeEntries stands in
 * for the folder, so a test can change entries between the snapshot and the look-up, make saves
 * fail and see what was written. The voice database is saved before any transcript is touched, and
 * the returned number counts changed records. The last test runs the same calls on real files.
 */
#include "store/voice_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "config/config.h"
#include "logs/log.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

// Stored entries kept in memory, in listing order, with hooks for what other
// work does between the snapshot and the rewrite.
class FakeEntries : public history::Entries {
public:
    // One stored file. The path is kept apart from the entry's "key", so two files can share a key
    // and an entry can have none.
    struct File {
        fs::path path;
        json entry;
    };
    std::vector<File> files;
    // When false, read_all answers with no list at all, which is not the same as an empty one.
    bool listable = true;
    std::function<void()> before_find;              // runs at every locked look-up
    std::map<fs::path, std::string> failing_saves;  // file -> system error text
    // Successful saves only, in the order they were made.
    std::vector<fs::path> saved;
    struct Update {
        json entry;
        std::vector<history::Utterance> utterances;
        std::vector<std::string> names;
    };
    // The arguments of each transcript update. The utterances and names are kept as passed, so
    // tests can tell a current entry from a stale snapshot.
    std::vector<Update> updates;

    void add(const std::string& file, json entry) { files.push_back({file, std::move(entry)}); }
    // Gives a reference into files, so tests and hooks can change an entry in place. It must not
    // be held across add, which may move the elements. An unknown name throws and so fails the
    // test.
    json& at(const std::string& file) {
        for (auto& f : files)
            if (f.path == file) return f.entry;
        throw std::out_of_range(file);
    }

    std::optional<std::vector<json>> read_all() override {
        if (!listable) return std::nullopt;
        // Entries are copied out. Later changes to files do not reach a snapshot already taken,
        // just as with real files that were read earlier.
        std::vector<json> out;
        for (const auto& f : files) out.push_back(f.entry);
        return out;
    }
    std::optional<history::FoundEntry> find(std::string_view key) override {
        // try_lock can succeed only if nobody holds the lock, so a look-up made without it fails
        // the test that caused it.
        EXPECT_FALSE(history::lock().try_lock()) << "look-ups run under the history lock";
        // Runs before the search, so the look-up already sees whatever the hook changed.
        if (before_find) before_find();
        // The first file with the key wins. The object check comes first because value() throws on
        // other JSON types. Comparing as JSON keeps a numeric key 4 from matching the text "4",
        // and an entry with no key compares as null.
        for (const auto& f : files)
            if (f.entry.is_object() && f.entry.value("key", json()) == json(std::string(key)))
                return history::FoundEntry{f.path, f.entry};
        return std::nullopt;
    }
    lib::Status save_entry(const fs::path& file, const json& entry) override {
        // A failing file changes neither the entry nor the list of saves, so tests can tell an
        // attempt from a write.
        if (auto it = failing_saves.find(file); it != failing_saves.end())
            return lib::fail("не удалось сохранить историю " + file.string() + ": " + it->second);
        saved.push_back(file);
        at(file.string()) = entry;
        return {};
    }
    std::optional<std::string> update_transcript_files(const json& entry, const std::vector<history::Utterance>& u,
                                                       const std::vector<std::string>& names) override {
        // Nothing is written; the arguments are only noted for the checks.
        updates.push_back({entry, u, names});
        return std::nullopt;
    }
};

// Three unit vectors at right angles: each has similarity 1 with itself and 0 with the others, so
// no match depends on the exact threshold. kOther is never saved as a voice and plays the unknown
// speaker.
const std::vector<float> kAnna{1, 0, 0};
const std::vector<float> kBoris{0, 1, 0};
const std::vector<float> kOther{0, 0, 1};

// Builds a record's "voices" list, one inner array for each speaker. The name does not get in the
// way of voices::save_db below, because a look-up before :: ignores functions.
json voices(std::initializer_list<std::vector<float>> vs) {
    json out = json::array();
    for (const auto& v : vs) out.push_back(v);
    return out;
}

class VoiceLabels : public testsupport::TempEnvTest {
protected:
    // Loads from an empty data folder, which leaves the store empty but ready to save.
    void SetUp() override { speakers::load_db(env.data_dir(), store); }
    // A missing log file means that nothing was logged, so it reads as empty text and the searches
    // below simply find nothing.
    std::string log() const { return fs::exists(logs::log_path()) ? read_text(logs::log_path()) : ""; }
    void settings(const std::string& text) { write_text(config::config_path(), text); }

    speakers::SpeakerStore store;
    FakeEntries entries;
};

// Only these labels may be replaced by a recognised name. Blank ones count, and blanks around a
// label are ignored.
TEST(AutoLabels, WhichLabelsTheProgramGave) {
    for (const char* s : {"", "  ", "Вы", " Собеседник ", "Спикер 3", "Спикер 12", "Спикер 0"})
        EXPECT_TRUE(speakers::is_auto_label(s)) << s;
    // The numbered form is strict: capital letter, one space, then ASCII digits to the end.
    // Anything else is taken as typed by the user and must never be overwritten, even a full-width
    // digit or a letter after the number.
    for (const char* s : {"Спикер", "Спикер 3а", "Спикер  3", "спикер 3", "Вы2", "Анна", "Спикер ３"})
        EXPECT_FALSE(speakers::is_auto_label(s)) << s;
}

TEST_F(VoiceLabels, SpeakerVoiceComesFromTheCacheElseTheEntry) {
    // The speaker number is an index into "voices". Slot 0 holds a stray text between numbers,
    // slot 1 is no list at all and slot 2 is an empty list, so each gives a different answer
    // below.
    entries.add("a.json",
                {{"key", "/rec/a.mp4"}, {"voices", json::array({json::array({1, "x", 2.5}), "bad", json::array()})}});
    entries.add("b.json", {{"key", "/rec/b.mp4"}});
    const std::optional<std::vector<float>> none;
    // Two errors are kept apart. An empty list means a print was wanted but could not be computed;
    // a slot that is missing or no list, a record without "voices" and an unknown record mean
    // there are no prints.
    const struct {
        std::optional<std::vector<float>> cached;
        std::string file;
        std::uint64_t speaker;
        std::optional<std::vector<float>> voice;
        std::string error;
    } cases[] = {
            {std::vector<float>{0.5f}, "/rec/a.mp4", 0, std::vector<float>{0.5f}, ""},
            {std::vector<float>{}, "/rec/a.mp4", 0, std::nullopt, speakers::kVoiceNotComputed},  // cache wins, empty
            {none, "/rec/a.mp4", 0, std::vector<float>{1, 2.5f}, ""},                            // non-numbers skipped
            {none, "/rec/a.mp4", 1, std::nullopt, speakers::kNoVoicePrints},
            {none, "/rec/a.mp4", 2, std::nullopt, speakers::kVoiceNotComputed},
            {none, "/rec/a.mp4", 3, std::nullopt, speakers::kNoVoicePrints},
            {none, "/rec/b.mp4", 0, std::nullopt, speakers::kNoVoicePrints},
            {none, "/rec/none.mp4", 0, std::nullopt, speakers::kNoVoicePrints},
    };
    for (const auto& c : cases) {
        const auto v = speakers::speaker_voice(entries, c.cached, c.file, c.speaker);
        // The error may be read only when the call failed and the vector only when it succeeded,
        // hence the two branches.
        if (c.voice) {
            ASSERT_TRUE(v) << c.file << " " << c.speaker << ": " << v.error();
            EXPECT_EQ(*v, *c.voice);
        } else {
            ASSERT_FALSE(v) << c.file << " " << c.speaker;
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

TEST_F(VoiceLabels, RememberingNamesAutomaticSlotsOnlyAcrossTranscripts) {
    // Борис is saved beforehand, so the pass that follows the naming of Анна has two voices to
    // hand out.
    ASSERT_TRUE(speakers::remember_voice(store, "Борис", kBoris));
    // The record being named. Speaker 0 has an automatic label but an unknown voice, so "Вы"
    // stays; speaker 1 supplies the print that is saved as Анна.
    entries.add("1.json", {{"key", "/rec/1.mp4"},
                           {"voices", voices({kOther, kAnna})},
                           {"names", {"Вы", "Спикер 2"}},
                           {"utterances", json::parse(R"([{"start": 0, "end": 1, "text": "привет", "speaker": 1}])")},
                           {"title", "keeps"}});
    // Five voices but four names. The first three sound like Анна, yet their labels count as
    // typed, so they stay and do not compete for her name. That leaves the fifth speaker as her
    // only candidate.
    entries.add("2.json", {{"key", "/rec/2.mp4"},
                           {"voices", voices({kAnna, kAnna, kAnna, kBoris, kAnna})},
                           {"names", {"Таня", "Спикер", "Спикер 3а", "Собеседник"}}});
    entries.add("3.json", {{"voices", voices({kAnna})}, {"names", {"Вы"}}});  // no key: never written
    // The key is a number, so it cannot be used for the look-up by text and the entry is passed
    // over.
    entries.add("4.json", {{"key", 4}, {"voices", voices({kAnna})}, {"names", {""}}});
    entries.add("5.json", {{"key", "/rec/5.mp4"}, {"names", {""}}});                                   // no voices
    entries.add("6.json", {{"key", "/rec/6.mp4"}, {"voices", voices({kAnna})}, {"names", {"Анна"}}});  // already so
    // Not an object. It has to be skipped without an exception that would end the whole pass.
    entries.add("7.json", json::array());

    // There is no cached print, so it is taken from slot 1 of the record itself, which is kAnna.
    const auto count = speakers::remember_speaker(store, entries, std::nullopt, "/rec/1.mp4", 1, "  Анна ");
    ASSERT_TRUE(count) << count.error();
    // The named record itself is relabelled but not counted: "узнан ещё в 1 записи".
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(entries.at("1.json")["names"], json({"Вы", "Анна"}));
    EXPECT_EQ(entries.at("1.json")["title"], "keeps");
    // Typed names stay; the missing fifth slot is added empty and named too.
    EXPECT_EQ(entries.at("2.json")["names"], json({"Таня", "Спикер", "Спикер 3а", "Борис", "Анна"}));
    // Saved in listing order. Records with nothing to change are not rewritten at all.
    EXPECT_EQ(entries.saved, (std::vector<fs::path>{"1.json", "2.json"}));
    ASSERT_EQ(entries.updates.size(), 2u);
    ASSERT_EQ(entries.updates[0].utterances.size(), 1u);
    EXPECT_EQ(entries.updates[0].utterances[0].text, "привет");
    EXPECT_EQ(entries.updates[0].names, (std::vector<std::string>{"Вы", "Анна"}));
    // A record without utterances still gets its transcript files updated, with an empty list.
    EXPECT_TRUE(entries.updates[1].utterances.empty());
    EXPECT_NE(log().find("[INFO] узнанные голоса подставлены в записей: 1"), std::string::npos);
    EXPECT_EQ(speakers::list_voices(store).size(), 2u);
}

TEST_F(VoiceLabels, UnrecognisedMissingSpeakersStayEmpty) {
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    // The names list is empty while there are three voices. Naming the first speaker stretches the
    // list to one slot for each voice, and the slots with no match, the one with an empty vector
    // included, are filled with empty text.
    entries.add("1.json", {{"key", "k"}, {"voices", voices({kAnna, kOther, {}})}, {"names", json::array()}});
    EXPECT_EQ(speakers::relabel_transcripts(store, entries), 1u);
    EXPECT_EQ(entries.at("1.json")["names"], json({"Анна", "", ""}));
}

// Two speakers of one record cannot both be the same person, so a voice that fits several open
// slots names none of them. The same holds when a slot already carries the name; blanks and case
// are ignored in that comparison.
TEST_F(VoiceLabels, OneSavedVoiceNamesAtMostOneSpeakerOfARecord) {
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    ASSERT_TRUE(speakers::remember_voice(store, "Борис", kBoris));
    const struct {
        std::vector<std::vector<float>> voices;
        json names;
        json after;  // null: the record is left as it was
    } cases[] = {
            // Both speakers sound like Анна: neither becomes her.
            {{kAnna, kAnna}, {"Спикер 1", "Спикер 2"}, nullptr},
            // Still, the one speaker Борис matches is named.
            {{kAnna, kBoris, kAnna}, {"Спикер 1", "Спикер 2", "Спикер 3"}, {"Спикер 1", "Борис", "Спикер 3"}},
            // A slot already holds the name, typed in another case.
            {{kAnna, kOther}, {"Вы", " анна "}, nullptr},
            {{kAnna, kBoris}, {"Вы", "Собеседник"}, {"Анна", "Борис"}},
    };
    for (const auto& c : cases) {
        // The file name and the key are the same for every case, so the entry of the case before
        // has to go first.
        entries.files.clear();
        // Filled by hand because voices() takes only a braced list, not a vector.
        json vs = json::array();
        for (const auto& v : c.voices) vs.push_back(v);
        entries.add("1.json", {{"key", "k"}, {"voices", vs}, {"names", c.names}});
        // A record left as it was is not counted, so the count and the names below have to agree.
        EXPECT_EQ(speakers::relabel_transcripts(store, entries), c.after.is_null() ? 0u : 1u) << c.names;
        EXPECT_EQ(entries.at("1.json")["names"], c.after.is_null() ? c.names : c.after) << c.names;
    }
}

TEST_F(VoiceLabels, SettingsDecideWhetherAndHowCloseVoicesAreRecognised) {
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    // The similarity to kAnna is 1 / sqrt(1 + 0.25). It lies between the two thresholds tried
    // below, 0.85 and 0.9, so either outcome comes from the setting alone.
    const std::vector<float> near{1, 0.5f, 0};  // similarity 0.894
    // A number in place of true or false is taken as a switch: 0.4 turns recognition off and 0.5
    // leaves it on. Empty settings recognise the voice, so the default is on, with a threshold no
    // higher than 0.894.
    const struct {
        std::string settings;
        std::uint32_t count;
    } cases[] = {
            {R"({"speakers": {"recognize_saved": false}})", 0},
            {R"({"speakers": {"recognize_saved": 0.4}})", 0},
            {R"({"speakers": {"match_threshold": 0.9}})", 0},
            {R"({"speakers": {"match_threshold": 0.85, "recognize_saved": 0.5}})", 1},
            {"{}", 1},
    };
    for (const auto& c : cases) {
        // The settings are read anew by each pass: the file changes here and nothing is reloaded
        // by hand.
        settings(c.settings);
        entries.files.clear();
        entries.add("1.json", {{"key", "k"}, {"voices", voices({near})}, {"names", {"Спикер 1"}}});
        EXPECT_EQ(speakers::relabel_transcripts(store, entries), c.count) << c.settings;
    }
}

// The print and the name are both checked before the database or any record is written.
TEST_F(VoiceLabels, RememberingRefusesBadInputBeforeAnythingChanges) {
    entries.add("1.json", {{"key", "/rec/1.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});
    // The rows cover a speaker with no print in the record, a cached print with a NaN, a blank
    // name and a name with a line break. In the last row the print itself is good, so only the
    // name can stop the call.
    const struct {
        std::optional<std::vector<float>> cached;
        std::uint64_t speaker;
        std::string name;
        std::string error;
    } cases[] = {
            {std::nullopt, 5, "Анна", speakers::kNoVoicePrints},
            {std::vector<float>{NAN, 1, 0}, 0, "Анна", speakers::kVoiceNotComputed},
            {std::vector<float>{0, 0, 0}, 0, " ", "пустое имя"},
            {std::nullopt, 0, "Ан\nна", "имя спикера слишком длинное или содержит служебные символы"},
    };
    for (const auto& c : cases) {
        const auto r = speakers::remember_speaker(store, entries, c.cached, "/rec/1.mp4", c.speaker, c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(speakers::list_voices(store).empty());
    // Not even an empty database may appear as a result of refused calls.
    EXPECT_FALSE(fs::exists(store.path));
    EXPECT_TRUE(entries.saved.empty());

    // A database that cannot be saved: the voice is not kept, nothing relabelled.
    write_text(store.path / "blocker", "x");
    const auto r = speakers::remember_speaker(store, entries, std::nullopt, "/rec/1.mp4", 0, "Анна");
    ASSERT_FALSE(r);
    // The exact text is checked: a folder in the file's place is recognised and told to the user
    // in words.
    EXPECT_EQ(r.error(), "не удалось сохранить базу голосов: на месте файла лежит папка");
    EXPECT_TRUE(speakers::list_voices(store).empty());
    EXPECT_TRUE(entries.saved.empty());
}

// The voice is saved before the records are listed. A folder that cannot be listed therefore costs
// only the relabelling, and the call still succeeds with 0.
TEST_F(VoiceLabels, UnlistableFolderAnswersZeroWithTheVoiceKept) {
    entries.listable = false;
    const auto r = speakers::remember_speaker(store, entries, std::vector<float>{1, 0}, "/rec/x.mp4", 0, "Анна");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(speakers::list_voices(store).size(), 1u);
    // With no record changed there is no line about names put in.
    EXPECT_EQ(log().find("[INFO]"), std::string::npos);
}

// A re-diarisation that rewrote the entry after the snapshot must not be
// undone: the names are worked out again from what is on disk.
TEST_F(VoiceLabels, RelabellingWorksFromTheEntryAsItIsUnderTheLock) {
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    // In the snapshot Анна is speaker 0 of this record. After the hook she is speaker 2, so names
    // worked out from the snapshot would land in the wrong slot.
    entries.add("1.json", {{"key", "k"}, {"voices", voices({kAnna, kOther})}, {"names", {"Спикер 1", "Спикер 2"}}});
    entries.add("2.json", {{"key", "gone"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});
    entries.add("3.json", {{"key", "typed"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});
    // Runs inside the first look-up, after the snapshot was taken. The done flag limits it to one
    // run; otherwise each later look-up would put the old labels back over a name already saved.
    entries.before_find = [&, done = false]() mutable {
        if (std::exchange(done, true)) return;
        entries.at("1.json") = {
                {"key", "k"},
                {"voices", voices({kOther, kOther, kAnna})},
                {"names", {"Спикер 1", "Спикер 2", "Спикер 3"}},
                {"utterances", json::parse(R"([{"start": 0, "end": 1.5, "text": "новое", "speaker": 2}])")}};
        // The key from the snapshot no longer exists, so the look-up finds nothing and the record
        // is skipped.
        entries.at("2.json")["key"] = "moved";
        entries.at("3.json")["names"] = {"Галина"};  // the user named the slot meanwhile
    };
    EXPECT_EQ(speakers::relabel_transcripts(store, entries), 1u);
    EXPECT_EQ(entries.at("1.json")["names"], json({"Спикер 1", "Спикер 2", "Анна"}));
    EXPECT_EQ(entries.at("1.json")["voices"].size(), 3u);
    ASSERT_EQ(entries.updates.size(), 1u);
    // The transcript files are also made from the current entry, not only the names.
    EXPECT_EQ(entries.updates[0].utterances.at(0).text, "новое");
    EXPECT_EQ(entries.at("3.json")["names"], json({"Галина"}));
    // The moved record and the one the user named are not written at all, not even with unchanged
    // content.
    EXPECT_EQ(entries.saved.size(), 1u);
}

TEST_F(VoiceLabels, WriteFailureIsLoggedAndTheOthersGoOn) {
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    entries.add("1.json", {{"key", "/rec/1.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});
    entries.add("2.json", {{"key", "/rec/2.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});
    // A second look-up of this key would find 2.json again, which is named by then, so nothing
    // would be left to change.
    entries.add("3.json", {{"key", "/rec/2.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}});  // same key
    entries.failing_saves["1.json"] = "диск полон";
    // 2.json alone is counted. The failed save does not add to the number and does not stop the
    // pass.
    EXPECT_EQ(speakers::relabel_transcripts(store, entries), 1u);
    EXPECT_NE(log().find("[WARN] имя не подставлено в /rec/1.mp4: не удалось сохранить историю 1.json: диск полон"),
              std::string::npos);
    EXPECT_EQ(entries.at("2.json")["names"], json({"Анна"}));
    EXPECT_EQ(entries.at("3.json")["names"], json({"Вы"}));  // only the first of a key is written
}

// Renaming works from the names alone, so these records need no "voices". A slot is replaced when
// its whole text equals the old name, with blanks and case ignored.
TEST_F(VoiceLabels, RenameCarriesTheNewNameIntoTranscripts) {
    store.db.speakers = {{"анна", kAnna, 1}, {"Борис", kBoris, 3}};
    ASSERT_TRUE(voices::save_db(store));
    // Slots 0 and 2 match in spite of case and blanks. The null in slot 3 becomes empty text once
    // the list is written back.
    entries.add("1.json", {{"key", "k1"},
                           {"names", {" АННА ", "Борис", "анна", nullptr}},
                           {"utterances", json::parse(R"([{"start": 0, "end": 1, "text": "т", "speaker": null}])")}});
    // The old name is only a part of this label, so it stays.
    entries.add("2.json", {{"key", "k2"}, {"names", {"Анна Петровна"}}});
    entries.add("3.json", {{"names", {"анна"}}});               // no text key
    entries.add("4.json", {{"key", "k4"}, {"names", "анна"}});  // names not a list
    entries.add("5.json", {{"key", "k5"}, {"names", {"анна"}}});
    entries.add("6.json", {{"key", "k6"}, {"names", {"анна"}}});
    entries.failing_saves["5.json"] = "занято";
    // Here the hook may run at every look-up, as it sets the same label each time. The snapshot
    // still shows the old name in 6.json, but the current entry no longer does, so nothing is
    // written.
    entries.before_find = [&] { entries.at("6.json")["names"] = {"Спикер 1"}; };  // re-diarised meanwhile

    const auto r = speakers::rename_saved_speaker(store, entries, "анна", "Анна");
    ASSERT_TRUE(r) << r.error();
    // 1.json alone: the others do not match, cannot be looked up, failed to save or changed
    // meanwhile.
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(speakers::list_voices(store),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"Анна", 1}, {"Борис", 3}}));
    EXPECT_EQ(entries.at("1.json")["names"], json({"Анна", "Борис", "Анна", ""}));
    EXPECT_EQ(entries.at("2.json")["names"], json({"Анна Петровна"}));
    EXPECT_EQ(entries.at("6.json")["names"], json({"Спикер 1"}));
    EXPECT_EQ(entries.saved, std::vector<fs::path>{"1.json"});
    ASSERT_EQ(entries.updates.size(), 1u);
    // A null speaker reaches the transcript writer as no speaker, not as speaker 0.
    EXPECT_FALSE(entries.updates[0].utterances.at(0).speaker);
    EXPECT_NE(log().find("[WARN] имя голоса не заменено в k5: не удалось сохранить историю 5.json: занято"),
              std::string::npos);
    EXPECT_NE(log().find("[INFO] голос переименован в записях: 1"), std::string::npos);
}

TEST_F(VoiceLabels, RenameMergeAndItsRefusals) {
    store.db.speakers = {{"R", {1, 0}, 1}, {"Тимур", {0, 1}, 3}};
    ASSERT_TRUE(voices::save_db(store));
    entries.add("1.json", {{"key", "k1"}, {"names", {"r", "Тимур"}}});

    // The old name is not trimmed, so the leading space makes it unknown. The tab given as the new
    // name in the next call is trimmed and leaves nothing.
    EXPECT_EQ(speakers::rename_saved_speaker(store, entries, " R", "Тимур").error(), "голос « R» не найден");
    EXPECT_EQ(speakers::rename_saved_speaker(store, entries, "R", "\t").error(), "пустое имя");
    write_text(config::config_path(), "{}");
    fs::remove(store.path);
    write_text(store.path / "blocker", "x");
    EXPECT_EQ(speakers::rename_saved_speaker(store, entries, "R", "ТИМУР")
                      .error()
                      .rfind("не удалось сохранить базу голосов: ", 0),
              0u);
    // The failed save undoes the merge in memory, and the records are left alone because they come
    // after the save.
    EXPECT_EQ(speakers::list_voices(store).size(), 2u);
    EXPECT_TRUE(entries.saved.empty());

    // The folder is not empty, so remove_all is needed. The same store then saves again: one
    // failed save does not turn saving off.
    fs::remove_all(store.path);
    const auto r = speakers::rename_saved_speaker(store, entries, "R", "ТИМУР");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1u);
    ASSERT_EQ(store.db.speakers.size(), 1u);
    EXPECT_EQ(store.db.speakers[0].name, "ТИМУР");
    EXPECT_EQ(store.db.speakers[0].count, 4u);
    // (1, 0) with count 1 and (0, 1) with count 3 average to (0.25, 0.75) over 4.
    EXPECT_FLOAT_EQ(store.db.speakers[0].centroid[0], 0.25f);
    EXPECT_FLOAT_EQ(store.db.speakers[0].centroid[1], 0.75f);
    // Only slots with the old name "R" take the new spelling. Slot 1 already named the other voice
    // and keeps its own.
    EXPECT_EQ(entries.at("1.json")["names"], json({"ТИМУР", "Тимур"}));

    entries.listable = false;
    // The rename in the database holds even when no record can be reached, and the answer is 0,
    // not an error.
    EXPECT_EQ(speakers::rename_saved_speaker(store, entries, "тимур", "Тим").value(), 0u);
    EXPECT_EQ(store.db.speakers[0].name, "Тим");
}

// The same passes over real entry files in the data folder.
TEST_F(VoiceLabels, FolderEntriesEndToEnd) {
    history::FolderEntries folder;
    const fs::path dir = history::transcripts_dir();
    EXPECT_EQ(speakers::rename_saved_speaker(store, folder, "x", "y").error(), "голос «x» не найден");
    ASSERT_TRUE(speakers::remember_voice(store, "Анна", kAnna));
    // A transcripts folder that does not exist yet counts as having no records, so the rename
    // succeeds.
    EXPECT_EQ(speakers::rename_saved_speaker(store, folder, "анна", "Аня").value(), 0u);  // no folder yet

    // The null "app_md" is there to show that fields the relabelling does not use survive the
    // rewrite unchanged.
    write_text(dir / "2026-01-01 a.json", json({{"key", "/rec/a.mp4"},
                                                {"voices", voices({kAnna, kBoris})},
                                                {"names", {"Вы", "Собеседник"}},
                                                {"app_md", nullptr}})
                                                  .dump());
    // Cannot be parsed. It has to be passed over with its bytes intact and must not stop the pass.
    write_text(dir / "b.json", "{broken");
    // A name that is nothing but ".json" has no extension for std::filesystem, and the next file
    // ends in .bak. Both hold a voice that would match, so their unchanged labels show that they
    // were not treated as records.
    write_text(dir / ".json", json({{"key", "/rec/c.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}}).dump());
    write_text(dir / "c.json.bak",
               json({{"key", "/rec/c.mp4"}, {"voices", voices({kAnna})}, {"names", {"Вы"}}}).dump());

    const auto r = speakers::remember_speaker(store, folder, std::nullopt, "/rec/a.mp4", 1, "Борис");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 0u);  // only the named record itself changed
    const json a = json::parse(read_text(dir / "2026-01-01 a.json"));
    // One call filled both slots: speaker 1 was named directly, and speaker 0 was recognised by
    // the voice saved earlier, under its new name "Аня".
    EXPECT_EQ(a["names"], json({"Аня", "Борис"}));
    EXPECT_TRUE(a["app_md"].is_null());
    EXPECT_EQ(read_text(dir / "b.json"), "{broken");
    EXPECT_EQ(json::parse(read_text(dir / ".json"))["names"], json({"Вы"}));
    EXPECT_EQ(json::parse(read_text(dir / "c.json.bak"))["names"], json({"Вы"}));

    // Here the record counts as 1. Renaming starts from a voice and not from a record, so there is
    // no named record to leave out.
    EXPECT_EQ(speakers::rename_saved_speaker(store, folder, "БОРИС", "Боря").value(), 1u);
    EXPECT_EQ(json::parse(read_text(dir / "2026-01-01 a.json"))["names"], json({"Аня", "Боря"}));
}

}  // namespace
