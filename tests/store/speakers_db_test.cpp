/*
 * Checks how saved voices are read from and written to speakers.json, and how they are matched,
 * named, merged and deleted. load_db fills a SpeakerStore from the data folder; remember_voice,
 * rename_voice and delete_voice change its list and save it, so a second store loaded from the
 * same folder shows what reached the disk. The readable flag links loading to saving: when the
 * file cannot be read, or holds voices that cannot be copied aside, it goes false and later saves
 * are refused. The parsing, naming and matching tests need no folder; the others run in a
 * temporary environment and must put their file in place before they call load_db.
 */
#include "store/speakers_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "logs/log.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// A std::string, so that the JSON literals below can be joined to it with +.
const std::string kOurs(speakers::kEmbedderId);

// Unknown keys are accepted, so the last row, 200000 nested brackets under "x", is refused for its
// depth alone: the parser has to give up with an error and not run out of stack. Repeated keys are
// refused at the top level and inside a voice, and 1e999 is refused because it does not fit a
// finite number.
TEST(SpeakersDb, ParseAcceptsBothFormsAndRefusesMalformedFiles) {
    struct Case {
        std::string text;
        bool ok;
        std::size_t voices;
    } cases[] = {
            {R"({"embedder": "e", "speakers": [{"name": "Аня", "centroid": [0.5, 1], "count": 3}]})", true, 1},
            {R"(["e", [{"name": "A", "centroid": []}]])", true, 1},
            {R"({"other": 1})", true, 0},
            {"  {}  \n", true, 0},
            {"[", false, 0},
            {R"({"embedder": "a", "embedder": "b"})", false, 0},
            {R"({"speakers": [{"name": "A", "name": "B", "centroid": []}]})", false, 0},
            {R"({} x)", false, 0},
            {R"({"speakers": [{"name": "  ", "centroid": []}]})", false, 0},
            {R"({"speakers": [{"name": "a\u0007", "centroid": []}]})", false, 0},
            {R"({"speakers": [{"name": "A", "centroid": [], "count": 1.5}]})", false, 0},
            {R"({"speakers": [{"name": "A", "centroid": [], "count": -1}]})", false, 0},
            {R"({"speakers": [{"name": "A"}]})", false, 0},
            {R"({"embedder": 5})", false, 0},
            {R"({"speakers": [{"name": "A", "centroid": [1e999]}]})", false, 0},
            {R"({"x": )" + std::string(200000, '[') + std::string(200000, ']') + "}", false, 0},
    };
    for (const auto& c : cases) {
        const auto db = speakers::parse_db(c.text);
        EXPECT_EQ(db.ok(), c.ok) << c.text;
        // A failed result holds no database, so the list is looked at only after a successful
        // parse.
        if (db.ok()) {
            EXPECT_EQ(db->speakers.size(), c.voices) << c.text;
        }
    }
    // The short form is a two-element array, the embedder first and the voices second. A voice
    // with no "count" is read as heard once, so count is 1 here.
    const auto db = speakers::parse_db(R"(["e", [{"name": "A", "centroid": [0.25]}]])");
    EXPECT_EQ(db->embedder, "e");
    EXPECT_EQ(db->speakers[0].count, 1u);
    EXPECT_EQ(db->speakers[0].centroid, std::vector<float>{0.25f});
}

// Trimming covers the no-break space U+00A0 as well as ASCII blanks. A name of 100 characters
// passes and one of 101 does not. A name of blanks alone gets its own error, while a control
// character left inside after trimming, U+0085 included, shares the message for names that are too
// long.
TEST(SpeakersDb, NameRule) {
    EXPECT_EQ(voices::clean_name("  Мария\u00A0").value(), "Мария");
    EXPECT_EQ(voices::clean_name(std::string(100, 'a')).value(), std::string(100, 'a'));
    EXPECT_EQ(voices::clean_name(" \t ").error(), "пустое имя");
    for (const std::string& bad : {std::string(101, 'a'), std::string("a\x01"), std::string("a\u0085b")})
        EXPECT_EQ(voices::clean_name(bad).error(), "имя спикера слишком длинное или содержит служебные символы");
}

// The store is not loaded in a SetUp here, since what load_db finds in the folder is the very
// thing these tests vary. Each test writes its file, folder or link first and then loads.
class SpeakersFileTest : public testsupport::TempEnvTest {
protected:
    fs::path file() const { return env.data_dir() / "speakers.json"; }
    speakers::SpeakerStore store;
};

TEST_F(SpeakersFileTest, MissingFileIsAnEmptyDatabaseWithoutTrace) {
    speakers::load_db(env.data_dir(), store);
    // Nothing to read is not a failure: readable stays true, so the first save may create the
    // file.
    EXPECT_TRUE(store.readable);
    EXPECT_TRUE(store.db.speakers.empty());
    EXPECT_FALSE(fs::exists(logs::log_path()));
}

TEST_F(SpeakersFileTest, UnparsableFileIsCopiedAsideAndLeftInPlace) {
    // An older copy is already there, to show that the new one replaces it: the copy must hold the
    // bytes of the file that failed to parse this time.
    write_text(env.data_dir() / "speakers.json.broken", "older copy");
    write_text(file(), "[");
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.db.speakers.empty());
    EXPECT_EQ(read_text(file()), "[");
    EXPECT_EQ(read_text(env.data_dir() / "speakers.json.broken"), "[");
    // Only the text up to the opening bracket is compared; the parser's own reason follows it and
    // may change freely.
    EXPECT_NE(read_text(logs::log_path()).find("[ERROR] speakers.json не разобран ("), std::string::npos);
}

TEST_F(SpeakersFileTest, VoicesOfAnotherEmbedderAreDroppedButKeptInACopy) {
    const std::string content = R"({"embedder": "other", "speakers": [{"name": "A", "centroid": [1]}]})";
    write_text(file(), content);
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.readable);
    EXPECT_TRUE(store.db.speakers.empty());
    // The identifier read from the file stays in memory although its voices are dropped. It is not
    // what a save writes: the reload below finds the current one.
    EXPECT_EQ(store.db.embedder, "other");
    EXPECT_EQ(read_text(file()), content);
    EXPECT_EQ(read_text(env.data_dir() / "speakers.json.other-embedder"), content);
    // Setting these voices aside is expected work, so no log file appears, unlike the unparsable
    // case, which logs an error.
    EXPECT_FALSE(fs::exists(logs::log_path()));

    // The first save writes our identifier with only the new voices.
    ASSERT_TRUE(speakers::remember_voice(store, "B", std::vector<float>{0.5f}));
    speakers::SpeakerStore again;
    speakers::load_db(env.data_dir(), again);
    EXPECT_EQ(again.db.embedder, kOurs);
    ASSERT_EQ(again.db.speakers.size(), 1u);
    EXPECT_EQ(again.db.speakers[0].name, "B");

    // With no voices in the file there is nothing to drop. The store is used again here, and the
    // load overwrites the identifier it held.
    write_text(file(), R"({"embedder": "any", "speakers": []})");
    speakers::load_db(env.data_dir(), store);
    EXPECT_EQ(store.db.embedder, "any");
}

// When the voices memory does not hold cannot be set aside, saving must not
// write over the only place they are in.
TEST_F(SpeakersFileTest, FileThatCannotBeSetAsideIsNeverWrittenOver) {
    // Each row pairs a kind of content with the copy it calls for: valid voices of another
    // embedder, and text that breaks off inside a string.
    const struct {
        std::string content;
        std::string copy;
    } cases[] = {
            {R"({"embedder": "other", "speakers": [{"name": "A", "centroid": [1]}]})", "speakers.json.other-embedder"},
            {R"({"embedder": ")", "speakers.json.broken"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty data folder, so the file and the blocked copy of the case
        // before it cannot decide the result.
        fs::remove_all(env.data_dir());
        write_text(file(), c.content);
        write_text(env.data_dir() / c.copy / "blocker", "x");  // a folder in the copy's place
        speakers::SpeakerStore s;
        speakers::load_db(env.data_dir(), s);
        // This flag is what makes the save below fail. The voices are then neither in memory nor
        // in a copy, only in the file itself.
        EXPECT_FALSE(s.readable) << c.copy;
        EXPECT_NE(read_text(logs::log_path()).find("[WARN] speakers.json не скопирован в " + c.copy),
                  std::string::npos);
        const auto remembered = speakers::remember_voice(s, "B", std::vector<float>{1.0f});
        ASSERT_FALSE(remembered) << c.copy;
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The system's reason after the prefix is left open.
        EXPECT_EQ(remembered.error().rfind("не удалось сохранить базу голосов: ", 0), 0u);
        // The new voice was refused along with its save, so memory must not list a voice that a
        // restart would lose.
        EXPECT_TRUE(speakers::list_voices(s).empty());
        EXPECT_EQ(read_text(file()), c.content);
    }
}

// A read error other than "not found" must not turn into an empty database
// that the next save writes over the user's voices.
TEST_F(SpeakersFileTest, UnreadableFileDisablesSavingAndKeepsTheFile) {
    // A folder at the file's path gives a read error that is not "not found", and it does so even
    // for root, whom permission bits would not stop.
    fs::create_directories(file());
    speakers::load_db(env.data_dir(), store);
    EXPECT_FALSE(store.readable);
    EXPECT_NE(read_text(logs::log_path()).find("[WARN] speakers.json не читается ("), std::string::npos);
    // The voice goes straight into the list, past remember_voice, so save_db has something to
    // write and has to refuse by itself.
    store.db.speakers.push_back({"A", {1.0f}, 1});
    const auto saved = voices::save_db(store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("не удалось сохранить базу голосов: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SpeakersFileTest, SaveWritesTheCurrentEmbedderAndReadsBack) {
    speakers::load_db(env.data_dir(), store);
    // save_db does not write the identifier held in memory: "old" is set here, and the file below
    // still carries kOurs.
    store.db.embedder = "old";
    // The floats test how numbers are printed. 0.1f must come out as 0.1, not as the longer digits
    // it has once widened to double, and 3e-8f as 3e-08. The second voice has no vector at all and
    // must still be written and read back.
    store.db.speakers = {{"Аня", {0.1f, -2.5f, 3e-8f}, 2}, {"Bo", {}, 1}};
    ASSERT_TRUE(voices::save_db(store));
    // The whole text is compared, so the key order, the two-space indent, the unescaped Cyrillic
    // and the missing final newline are all part of the format. A change to any of them fails
    // here.
    EXPECT_EQ(read_text(file()),
              "{\n  \"embedder\": \"" + kOurs +
                      "\",\n  \"speakers\": [\n    {\n      \"name\": \"Аня\",\n      \"centroid\": [\n"
                      "        0.1,\n        -2.5,\n        3e-08\n      ],\n      \"count\": 2\n    },\n"
                      "    {\n      \"name\": \"Bo\",\n      \"centroid\": [],\n      \"count\": 1\n    }\n  ]\n}");
    speakers::SpeakerStore again;
    speakers::load_db(env.data_dir(), again);
    ASSERT_EQ(again.db.speakers.size(), 2u);
    // Compared exactly, not within a tolerance: the short decimal forms must read back to the very
    // same floats.
    EXPECT_EQ(again.db.speakers[0].centroid, (std::vector<float>{0.1f, -2.5f, 3e-8f}));

    // Emptying the list writes an empty array. The file is not deleted and its old voices do not
    // stay.
    store.db.speakers.clear();
    ASSERT_TRUE(voices::save_db(store));
    EXPECT_EQ(read_text(file()), "{\n  \"embedder\": \"" + kOurs + "\",\n  \"speakers\": []\n}");
}

// Saved voices kept as a link into a dotfiles folder are read through, and a
// new voice is saved at the link's target, the link left a link; a link to
// nothing keeps saving off, so no file takes the link's place.
TEST_F(SpeakersFileTest, ALinkedFileIsReadThroughAndSavedAtItsTarget) {
    const fs::path target = env.root() / "dotfiles" / "voices.json";
    write_text(target, R"({"embedder": ")" + kOurs + R"(", "speakers": [{"name": "A", "centroid": [1]}]})");
    // create_symlink does not make parent folders, so the data folder has to exist before the link
    // is put into it.
    fs::create_directories(env.data_dir());
    fs::create_symlink(target, file());
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.readable);
    ASSERT_EQ(speakers::list_voices(store).size(), 1u);
    ASSERT_TRUE(speakers::remember_voice(store, "B", std::vector<float>{0.5f}));
    // is_symlink looks at the path itself and does not follow it. A save that renamed a temporary
    // file over this path would leave a plain file here and fail the check.
    EXPECT_TRUE(fs::is_symlink(file()));
    speakers::SpeakerStore again;
    speakers::load_db(env.data_dir(), again);
    EXPECT_EQ(speakers::list_voices(again).size(), 2u);
    EXPECT_NE(read_text(target).find("\"B\""), std::string::npos);
    EXPECT_FALSE(fs::exists(logs::log_path()));

    // A link to a file not made yet, in a folder that is there: none saved
    // yet, and the first save makes it there.
    fs::remove(target);
    // A new store, so that the voices loaded earlier cannot hide what this load finds.
    speakers::SpeakerStore fresh;
    speakers::load_db(env.data_dir(), fresh);
    EXPECT_TRUE(fresh.readable);
    ASSERT_TRUE(speakers::remember_voice(fresh, "C", std::vector<float>{0.5f}));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_NE(read_text(target).find("\"C\""), std::string::npos);

    // A link into a folder not there: the voices are the user's, unread.
    fs::remove(file());
    // The difference from the case above is the folder: there the target's folder existed and only
    // the file was missing, here the folder is missing too. The first counts as no voices yet, the
    // second as voices that could not be reached.
    fs::create_symlink(target.parent_path() / "gone" / "speakers.json", file());
    speakers::SpeakerStore gone;
    speakers::load_db(env.data_dir(), gone);
    EXPECT_FALSE(gone.readable);
    // The store keeps the reason as text for the user. It names the missing folder and says that
    // saving stays off until a restart.
    EXPECT_EQ(gone.unreadable, "Сохранённые голоса не загружены: speakers.json не читается (папки " +
                                       (target.parent_path() / "gone").string() +
                                       " нет) — сохранение голосов отключено до перезапуска");
    EXPECT_FALSE(speakers::remember_voice(gone, "D", std::vector<float>{0.5f}));
    // The refused save must leave no trace: the link stays a link, and the folder it points into
    // is not created.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_FALSE(fs::exists(target.parent_path() / "gone"));
}

// Similarity is the cosine of the angle between two vectors, so length does not count. A match
// needs the same number of elements and a similarity at or above the threshold; the highest wins,
// and the earlier voice wins a tie.
TEST(SpeakersMatch, BestMatchRules) {
    using V = std::vector<float>;
    // The first two voices point the same way and differ only in length, so they tie for any
    // vector. One voice has three elements and the last one is all zeros, which gives the length
    // and zero-division rules something to act on.
    const std::vector<speakers::SpeakerRec> saved = {
            {"Ось X", {1, 0}, 1},         {"Ось X второй", {2, 0}, 1}, {"Диагональ", {1, 1}, 1},
            {"Третья ось", {0, 0, 1}, 1}, {"Ноль", {0, 0}, 1},
    };
    // The cosine between (0, 1) and (1, 1) is 1 / (1 * sqrt 2), about 0.7071. The threshold rows
    // sit exactly on this value and one float step above it, so the similarity has to round to the
    // same float.
    const float diag = 1.0f / std::sqrt(2.0f);
    // In the second row (3, 3) against (1, 1) gives 6 / (sqrt 18 * sqrt 2) = 1, and with a
    // threshold of 1 the result may not round below it. Rows with a threshold of -1 let every real
    // similarity through, so their misses come from length, emptiness or NaN.
    const struct {
        V vector;
        float threshold;
        std::optional<std::string> name;
    } cases[] = {
            {{1, 0}, 0.9f, "Ось X"},  // equal similarity: the earlier voice
            {{3, 3}, 1.0f, "Диагональ"},
            {{0, 1}, diag, "Диагональ"},                         // exactly the threshold matches
            {{0, 1}, std::nextafter(diag, 1.0f), std::nullopt},  // a hair above does not
            {{0, 0, 5}, 0.5f, "Третья ось"},                     // only voices of the same length compete
            {{0, 0, 0, 1}, -1.0f, std::nullopt},                 // no voice of that length
            {{0, 0}, 0.0f, "Ось X"},                             // a zero vector: similarity 0 everywhere
            {{0, 0}, 0.01f, std::nullopt},
            {{NAN, 0}, -1.0f, std::nullopt},  // a NaN similarity never matches
            {{}, -1.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = speakers::best_match(saved, c.vector, c.threshold);
        // The match is reduced to an optional name, so "no match" and a wrong name are caught by
        // the same comparison.
        EXPECT_EQ(m ? std::optional(m->name) : std::nullopt, c.name) << c.vector.size() << " @" << c.threshold;
    }
    EXPECT_FALSE(speakers::best_match({}, V{1, 0}, -1.0f));
    // With a threshold of 0, voices scoring 0 pass as well and stand earlier in the list. The
    // diagonal at 0.7071 must still win, so the search may not stop at the first voice that
    // passes.
    const auto m = speakers::best_match(saved, V{0, 1}, 0.0f);
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->similarity, diag);
}

// Lower-casing one character at a time is not enough. İ turns into two code points, i and a
// combining dot, and a capital sigma becomes ς at the end of a word, even before a full stop, but
// σ when it stands alone.
TEST(SpeakersNames, FullUnicodeLowerCasing) {
    const struct {
        std::string in, out;
    } cases[] = {
            {"ИВАН", "иван"},         {"Ёлка", "ёлка"}, {"ÄÖÜ", "äöü"}, {"İstanbul", "i\u0307stanbul"},
            {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"}, {"Σ", "σ"},       {"ΑΣ.", "ας."}, {"Bob 🎤", "bob 🎤"},
    };
    for (const auto& c : cases) EXPECT_EQ(voices::lower_name(c.in), c.out) << c.in;
}

TEST(SpeakersNames, RuleOnCyrillicLengthsAndServiceCharacters) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "ж";
    // Each letter takes two bytes in UTF-8, so the name is 200 bytes long and still allowed: the
    // limit of 100 counts characters. One more letter goes over it.
    EXPECT_EQ(hundred.size(), 200u);
    EXPECT_EQ(voices::clean_name(hundred).value(), hundred);
    EXPECT_FALSE(voices::clean_name(hundred + "ж"));
    // A tab or a line break is trimmed at the ends of a name but refused inside it, where it would
    // break up lists and log lines.
    for (const char* bad : {"Ан\tна", "Ан\nна", "Ан\x7Fна"})
        EXPECT_EQ(voices::clean_name(bad).error(), "имя спикера слишком длинное или содержит служебные символы");
    // Wide Unicode spaces count as blanks too, so a name made only of them is empty and not merely
    // odd.
    EXPECT_EQ(voices::clean_name("\u3000 \u2003").error(), "пустое имя");
    EXPECT_EQ(voices::clean_name("  Аня, 🙂!  ").value(), "Аня, 🙂!");
}

class SpeakerStoreTest : public testsupport::TempEnvTest {
protected:
    // Loading from the still empty folder also sets store.path, which the helpers and tests below
    // write to.
    void SetUp() override { speakers::load_db(env.data_dir(), store); }

    // What a fresh start would load from the file.
    std::vector<speakers::SpeakerRec> on_disk() {
        // A separate store is loaded, so a change made in memory but never saved does not show up
        // in the result.
        speakers::SpeakerStore again;
        speakers::load_db(env.data_dir(), again);
        return again.db.speakers;
    }
    // Every later save fails: a non-empty folder stands where the file goes.
    void block_saving() {
        // The saved file has to go first, because a folder cannot be created under a path that is
        // taken by a file.
        fs::remove(store.path);
        write_text(store.path / "blocker", "x");
    }

    speakers::SpeakerStore store;
};

TEST_F(SpeakerStoreTest, RememberAveragesIntoTheSameNameIgnoringCaseOrAppends) {
    ASSERT_EQ(speakers::remember_voice(store, "  Иван ", std::vector<float>{1, 0, 0}).value(), "Иван");
    ASSERT_TRUE(speakers::remember_voice(store, "Пётр", std::vector<float>{0, 1}));
    // Worked through: (1, 0, 0) with count 1 plus (0, 1, 0) gives (0.5, 0.5, 0) with count 2. The
    // next vector enters with weight 1 against 2, which gives a third in each place and count 3.
    // The first spelling, "Иван", stays.
    ASSERT_TRUE(speakers::remember_voice(store, "иван", std::vector<float>{0, 1, 0}));
    // Longer vector: elements beyond the stored length are not taken over.
    ASSERT_TRUE(speakers::remember_voice(store, "ИВАН", std::vector<float>{0, 0, 1, 7}));
    const auto disk = on_disk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0].name, "Иван");
    EXPECT_EQ(disk[0].count, 3u);
    const float third = 1.0f / 3.0f;
    EXPECT_FLOAT_EQ(disk[0].centroid[0], third);
    EXPECT_FLOAT_EQ(disk[0].centroid[1], third);
    EXPECT_FLOAT_EQ(disk[0].centroid[2], third);
    EXPECT_EQ(disk[0].centroid.size(), 3u);
    EXPECT_EQ(disk[1].name, "Пётр");
    EXPECT_EQ(disk[1].count, 1u);
    EXPECT_EQ(speakers::list_voices(store),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"Иван", 3}, {"Пётр", 1}}));
}

// A count of 0 gives the stored vector no weight: (9 * 0 + 1) / 1 = 1 and (9 * 0 + 2) / 1 = 2. The
// old numbers vanish and the count starts at 1.
TEST_F(SpeakerStoreTest, CountZeroTakesTheNextVectorWhole) {
    write_text(store.path,
               R"({"embedder": ")" + kOurs + R"(", "speakers": [{"name": "A", "centroid": [9, 9], "count": 0}]})");
    speakers::load_db(env.data_dir(), store);
    ASSERT_TRUE(speakers::remember_voice(store, "a", std::vector<float>{1, 2}));
    EXPECT_EQ(store.db.speakers[0].centroid, (std::vector<float>{1, 2}));
    EXPECT_EQ(store.db.speakers[0].count, 1u);
}

TEST_F(SpeakerStoreTest, RefusedInputChangesNothing) {
    ASSERT_TRUE(speakers::remember_voice(store, "Аня", std::vector<float>{1, 0}));
    // The file's bytes are kept for comparison, so a refused call that merely rewrote the file
    // differently would show as well.
    const std::string before = read_text(store.path);
    const struct {
        std::string name;
        std::vector<float> vector;
        std::string error;
    } cases[] = {
            {"   ", {1, 0}, "пустое имя"},
            {"А\nня", {1, 0}, "имя спикера слишком длинное или содержит служебные символы"},
            {"Аня", {NAN, 0}, speakers::kVoiceNotComputed},
            {"Аня", {INFINITY, 0}, speakers::kVoiceNotComputed},
    };
    for (const auto& c : cases) {
        const auto r = speakers::remember_voice(store, c.name, c.vector);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(read_text(store.path), before);
    }
    EXPECT_EQ(store.db.speakers.size(), 1u);
}

TEST_F(SpeakerStoreTest, RenameChangesCaseMergesByCountOrRefuses) {
    // The counts serve as weights for the merges below. The vectors of one, two and three elements
    // decide which merges can average and which can only add counts.
    store.db.speakers = {{"анна", {1, 0}, 1}, {"Пётр", {0, 1}, 3}, {"R", {1, 0, 0}, 2}, {"Z0", {5}, 0}, {"Z1", {7}, 0}};
    ASSERT_TRUE(voices::save_db(store));

    // The new name matches the voice being renamed. That must change its spelling and not merge it
    // with itself, so five voices remain.
    EXPECT_EQ(speakers::rename_voice(store, "АННА", " Анна ").value(), "Анна");
    EXPECT_EQ(store.db.speakers.size(), 5u);
    EXPECT_EQ(store.db.speakers[0].name, "Анна");

    ASSERT_TRUE(speakers::rename_voice(store, "Анна", "ПЁТР"));  // merged into the other voice, new spelling
    ASSERT_EQ(store.db.speakers.size(), 4u);
    EXPECT_EQ(store.db.speakers[0].name, "ПЁТР");
    EXPECT_EQ(store.db.speakers[0].count, 4u);
    // The weighted mean of (1, 0) with count 1 and (0, 1) with count 3 is (1/4, 3/4), and the
    // counts add up to 4.
    EXPECT_FLOAT_EQ(store.db.speakers[0].centroid[0], 0.25f);
    EXPECT_FLOAT_EQ(store.db.speakers[0].centroid[1], 0.75f);

    ASSERT_TRUE(speakers::rename_voice(store, "r", "пётр"));  // lengths differ: counts add, centroid stays
    ASSERT_EQ(store.db.speakers.size(), 3u);
    EXPECT_EQ(store.db.speakers[0].name, "пётр");
    // 4 + 2. The merged voice keeps the place and the centroid of the voice that already had the
    // name, not those of the renamed one.
    EXPECT_EQ(store.db.speakers[0].count, 6u);
    EXPECT_EQ(store.db.speakers[0].centroid, (std::vector<float>{0.25f, 0.75f}));

    // A weighted mean would divide by 0 + 0 here, so the target's vector {7} is kept as it is.
    ASSERT_TRUE(speakers::rename_voice(store, "Z0", "Z1"));  // both counts 0: centroid kept, count 0
    ASSERT_EQ(store.db.speakers.size(), 2u);
    EXPECT_EQ(store.db.speakers[1].centroid, (std::vector<float>{7}));
    EXPECT_EQ(store.db.speakers[1].count, 0u);
    EXPECT_EQ(on_disk().size(), 2u);

    // Only the new name is trimmed. The old one is looked up as given, apart from case, so a
    // leading space makes it unknown, and the error quotes it with that space.
    EXPECT_EQ(speakers::rename_voice(store, " пётр", "X").error(), "голос « пётр» не найден");
    EXPECT_EQ(speakers::rename_voice(store, "пётр", "").error(), "пустое имя");
    EXPECT_EQ(speakers::rename_voice(store, "пётр", std::string(101, 'x')).error(),
              "имя спикера слишком длинное или содержит служебные символы");
    EXPECT_EQ(store.db.speakers[0].name, "пётр");
}

TEST_F(SpeakerStoreTest, DeleteRemovesEveryNameAlikeIgnoringCase) {
    // remember_voice would merge these two spellings, so the list is set directly. A file can hold
    // such a pair, and one deletion has to remove both.
    store.db.speakers = {{"Иван", {1}, 1}, {"Оля", {1}, 1}, {"ИВАН", {1}, 1}};
    ASSERT_TRUE(voices::save_db(store));
    ASSERT_TRUE(speakers::delete_voice(store, "иван"));
    ASSERT_EQ(on_disk().size(), 1u);
    EXPECT_EQ(on_disk()[0].name, "Оля");
    EXPECT_EQ(speakers::delete_voice(store, " Оля").error(), "голос « Оля» не найден");
    // A name of a megabyte is quoted by its beginning, never whole.
    const std::string huge(1 << 20, 'x');
    // The quote stops after 80 characters and an ellipsis. Deleting and renaming share this
    // message.
    const std::string quoted = "голос «" + std::string(80, 'x') + "…» не найден";
    EXPECT_EQ(speakers::delete_voice(store, huge).error(), quoted);
    EXPECT_EQ(speakers::rename_voice(store, huge, "Пётр").error(), quoted);
}

TEST_F(SpeakerStoreTest, FailedSaveRestoresTheListForEveryChange) {
    store.db.speakers = {{"Иван", {1, 0}, 2}, {"Оля", {0, 1}, 1}};
    ASSERT_TRUE(voices::save_db(store));
    // The copy has to be taken before the failing calls, since they work on the list itself.
    const auto before = store.db.speakers;
    block_saving();
    const auto expect_unchanged = [&](const std::string& what, const std::string& error) {
        EXPECT_EQ(error.rfind("не удалось сохранить базу голосов: ", 0), 0u) << what;
        // Inside the lambda ASSERT_EQ leaves only the lambda. It guards the indexing below, and
        // the remaining changes are still tried.
        ASSERT_EQ(store.db.speakers.size(), before.size()) << what;
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(store.db.speakers[i].name, before[i].name) << what;
            EXPECT_EQ(store.db.speakers[i].centroid, before[i].centroid) << what;
            EXPECT_EQ(store.db.speakers[i].count, before[i].count) << what;
        }
    };
    // Each call starts from the list the one before it had to restore. The five calls cover an
    // averaged vector, an added voice, a merge that removes one voice and alters another, a new
    // name, and a removal.
    expect_unchanged("remember", speakers::remember_voice(store, "иван", std::vector<float>{0, 1}).error());
    expect_unchanged("add", speakers::remember_voice(store, "Новый", std::vector<float>{0, 1}).error());
    expect_unchanged("merge", speakers::rename_voice(store, "Оля", "Иван").error());
    expect_unchanged("rename", speakers::rename_voice(store, "Оля", "Ольга").error());
    expect_unchanged("delete", speakers::delete_voice(store, "оля").error());
}

TEST_F(SpeakerStoreTest, JunkFilesLoadEmptyAndKeepTheirBytes) {
    // The second text is built with an explicit length of 5 because it contains a NUL byte, at
    // which a plain literal would end. The last one has a count of 2^32, one more than 32 bits can
    // hold.
    const std::string junk[] = {
            "{\"embedder\": \"" + kOurs + "\", \"speakers\": [{\"name\": \"A\", \"centroid\": [1, 2",  // cut short
            std::string("\xFF\xFE{\0}", 5),
            R"({"speakers": [{"name": "A", "centroid": ["1"]}]})",
            R"({"speakers": {"name": "A"}})",
            R"({"speakers": [{"name": "A", "centroid": [1], "count": 4294967296}]})",
    };
    for (const auto& bytes : junk) {
        write_text(store.path, bytes);
        speakers::load_db(env.data_dir(), store);
        // The bytes were copied aside, so saving stays allowed even though nothing could be
        // loaded.
        EXPECT_TRUE(store.readable);
        EXPECT_TRUE(store.db.speakers.empty());
        EXPECT_EQ(read_text(env.data_dir() / "speakers.json.broken"), bytes);
        EXPECT_EQ(read_text(store.path), bytes);
    }
    // 2^32 - 1 is the largest count accepted. The current identifier is needed in the text, as
    // voices of another embedder would be dropped at loading.
    write_text(store.path, R"({"embedder": ")" + kOurs +
                                   R"(", "speakers": [{"name": "A", "centroid": [1], "count": 4294967295}]})");
    speakers::load_db(env.data_dir(), store);
    ASSERT_EQ(store.db.speakers.size(), 1u);
    EXPECT_EQ(store.db.speakers[0].count, 4294967295u);
    ASSERT_TRUE(speakers::remember_voice(store, "A", std::vector<float>{1}));
    EXPECT_EQ(store.db.speakers[0].count, 4294967295u);  // stops at the top instead of wrapping to 0
}

}  // namespace
