/*
 * Runs export_transcript and rename_speaker in a temporary home and checks both the answer and the
 * files left on disk. The export tests pass one small set of lines through the formats and compare
 * the written text byte for byte, then cover file names and refusals. The rename tests write
 * history entries with voice prints, name one speaker and read the entries back to see which
 * records took the name over. The voice store and the cache of recent records live in process-wide
 * state, so SetUp resets the store and the cached record gets a key of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "history/entries.h"
#include "history/index.h"
#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "store/speakers_db.h"
#include "support/command_call.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

// Every file under a folder with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A root that cannot be opened sets ec and gives an empty map, so comparing two snapshots
    // means something only when the folder exists.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out[it->path().string()] = it->is_regular_file() ? read_text(it->path()) : std::string("<folder>");
    return out;
}

// ---- export_transcript ----

class ExportTranscript : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // Only named here, not created: the export itself has to make the folder, and the nested
        // ones below it.
        out = env.root() / "Экспорт";
    }
    // Lines as the page holds them: out of order, one speaker beyond the names,
    // one without a speaker, one in the second hour.
    static json lines() {
        // Speakers are indexes into the names, so 2 is one past "Анна" and "Борис" and becomes
        // "Спикер 3". The first line ends before it starts, and the line at 1.2 lasts only 0.3
        // seconds; both matter for the subtitle times.
        return json::parse(R"([
            {"start": 10, "end": 9, "speaker": null, "text": "Последняя"},
            {"start": 3725.4, "end": 3726, "speaker": 2, "text": "Через час"},
            {"start": 4, "end": 6, "speaker": 1, "text": "Вторая"},
            {"start": 1.2, "end": 1.5, "speaker": 0, "text": "Первая"}
        ])");
    }
    // summary is passed as JSON so that a test can give null, blank text or real text.
    static json options(json summary, bool timecodes = false) {
        return {{"title", "Встреча"}, {"durationSec", 3726.0}, {"withTimecodes", timecodes}, {"summary", summary}};
    }
    // Builds the complete argument object, so a refusal case can spoil one value and be sure the
    // error comes from that one.
    static json args(const std::string& fmt, const fs::path& path, json utterances, json options) {
        return {{"fmt", fmt},
                {"path", path.string()},
                {"utterances", std::move(utterances)},
                {"names", {"Анна", "Борис"}},
                {"options", std::move(options)}};
    }
    fs::path out;
};

TEST_F(ExportTranscript, EachFormatWritesItsText) {
    // The blanks around the text matter: md and txt trim them, while summary-md writes the string
    // exactly as it came.
    const std::string summary = "  Кратко: договорились.\n ";
    // Lines are sorted by start. 3726 seconds give 01:02:06, and 3725.4 gives 01:02:05 with the
    // fraction dropped; times below an hour have no hour part. A line without a speaker has just
    // its time in bold.
    const std::string md =
            "# Встреча\n\nДлительность: 01:02:06\n\n"
            "\n**Анна** [00:01]\nПервая\n\n"
            "\n**Борис** [00:04]\nВторая\n\n"
            "\n**[00:10]**\nПоследняя\n\n"
            "\n**Спикер 3** [01:02:05]\nЧерез час\n\n";
    // Plain text has no title or duration, and shows times only when withTimecodes is set; md
    // shows them either way.
    const std::string txt = "Анна: Первая\nБорис: Вторая\nПоследняя\nСпикер 3: Через час\n";
    // A cue lasts at least one second: 1.2 to 1.5 becomes 1,200 to 2,200, and the line from 10 to
    // 9 ends at 11. The line from 4 to 6 is long enough and keeps its end.
    const std::string srt =
            "1\n00:00:01,200 --> 00:00:02,200\nАнна: Первая\n\n"
            "2\n00:00:04,000 --> 00:00:06,000\nБорис: Вторая\n\n"
            "3\n00:00:10,000 --> 00:00:11,000\nПоследняя\n\n"
            "4\n01:02:05,400 --> 01:02:06,400\nСпикер 3: Через час\n\n";
    struct Case {
        std::string fmt;
        std::string path;  // under the export folder
        json options;
        // The command answers with the path it really wrote, which differs from the one asked for
        // when an extension was added.
        std::string written;  // the path answered, under the export folder
        std::string text;
    };
    // An extension that matches the format in any letter case is kept, and otherwise one is
    // appended, never swapped: "отчёт.doc" becomes "отчёт.doc.txt". A name that is nothing but
    // ".md" has no extension in the file system's sense and becomes ".md.md". A blank summary
    // counts as none, and srt ignores both the summary and withTimecodes.
    const Case cases[] = {
            {"md", "Итог.MD", options(nullptr), "Итог.MD", md},
            {"md", "итог", options("  \n \n"), "итог.md", md},
            {"md", "с конспектом.md", options(summary, true), "с конспектом.md",
             "# Конспект\n\nКратко: договорились.\n\n---\n\n" + md},
            {"txt", "план", options(nullptr), "план.txt", txt},
            {"txt", "отчёт.doc", options(nullptr, true), "отчёт.doc.txt",
             "[00:01] Анна: Первая\n[00:04] Борис: Вторая\n[00:10] Последняя\n[01:02:05] Спикер 3: Через час\n"},
            {"txt", "с конспектом.TXT", options(summary), "с конспектом.TXT",
             "КОНСПЕКТ\n\nКратко: договорились.\n\n———\n\nРАСШИФРОВКА\n\n" + txt},
            {"srt", "вложено/глубже/титры", options(summary, true), "вложено/глубже/титры.srt", srt},
            {"summary-md", "конспект", options(summary), "конспект.md", summary},
            {"summary-md", ".md", options("Итоги"), ".md.md", "Итоги"},
    };
    for (const auto& c : cases) {
        const auto result = call_command("export_transcript", args(c.fmt, out / c.path, lines(), c.options));
        ASSERT_TRUE(result.resolved()) << c.fmt << " " << c.path << ": " << result.error();
        EXPECT_EQ(result.value(), (out / c.written).string());
        EXPECT_EQ(read_text(out / c.written), c.text) << c.fmt << " " << c.path;
    }
    // Nothing but the files asked for, and no temporary file left beside them.
    std::size_t files = 0;
    // Adds 1 for each regular file, so the made folders do not count. Equality with the number of
    // cases also requires that no two cases wrote to the same path.
    for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(cases));
}

TEST_F(ExportTranscript, CuesLastASecondButNeverRunIntoTheNextOne) {
    // Sorted by start, "первая" would be stretched to 2.2 but is cut at the next start, 1.8.
    // "вторая" shares its start with the cue after it and so shrinks to nothing, though its own
    // end is 2.5. "одновременно" has no follower and gets its full second, up to 2.8.
    const json close = json::parse(R"([
        {"start": 1.8, "end": 2.5, "speaker": null, "text": "вторая"},
        {"start": 1.2, "end": 1.5, "speaker": null, "text": "первая"},
        {"start": 1.8, "end": 1.9, "speaker": 0, "text": "одновременно"}
    ])");
    const auto result = call_command("export_transcript", args("srt", out / "a.srt", close, options(nullptr)));
    ASSERT_TRUE(result.resolved()) << result.error();
    // Equal starts keep the page's order.
    EXPECT_EQ(read_text(out / "a.srt"),
              "1\n00:00:01,200 --> 00:00:01,800\nпервая\n\n"
              "2\n00:00:01,800 --> 00:00:01,800\nвторая\n\n"
              "3\n00:00:01,800 --> 00:00:02,800\nАнна: одновременно\n\n");
}

TEST_F(ExportTranscript, RefusalsWriteNothing) {
    // The txt cases below ask for "старое", which would resolve to this file; a refusal that came
    // after opening the target would destroy its content.
    write_text(out / "старое.txt", "было");
    // The folder has something inside, so replacing or removing it would show in the snapshot.
    fs::create_directories(out / "папка.txt" / "внутри");
    const std::string bad = "invalid args `";
    // There is a line but its text is blank, which must count as nothing to export.
    const json one_empty = json::parse(R"([{"start": 0, "end": 1, "speaker": null, "text": " "}])");
    struct Case {
        json args;
        std::string error;  // a prefix when `prefix_only`
        bool prefix_only = false;
    };
    // Formats are matched exactly, so "TXT" is refused although the extension .TXT is accepted. A
    // summary does not make up for missing lines in srt. Arguments are checked in turn: with
    // several missing or wrong, the error names fmt first.
    const Case cases[] = {
            {args("docx", out / "старое", lines(), options(nullptr)), "формат docx не поддержан"},
            {args("TXT", out / "старое", lines(), options(nullptr)), "формат TXT не поддержан"},
            {args("", out / "старое", lines(), options(nullptr)), "формат  не поддержан"},
            {args("summary-md", out / "старое", lines(), options(nullptr)), "нечего экспортировать"},
            {args("summary-md", out / "старое", lines(), options(" \n")), "нечего экспортировать"},
            {args("txt", out / "старое", json::array(), options(nullptr)), "нечего экспортировать"},
            {args("srt", out / "старое", json::array(), options("Конспект")), "нечего экспортировать"},
            {args("txt", out / "старое", one_empty, options(nullptr)), "нечего экспортировать"},
            {{{"path", "x"}},
             bad + "fmt` for command `export_transcript`: command export_transcript missing required key fmt"},
            {{{"fmt", 1}, {"path", "x"}},
             bad + "fmt` for command `export_transcript`: invalid type: integer `1`, expected a string"},
            {args("txt", out / "старое", "строки", options(nullptr)),
             bad + "utterances` for command `export_transcript`: invalid type: string \"строки\", expected a sequence"},
            // A megabyte in, a line out: the value is cut short where it is echoed.
            {args("txt", out / "старое", std::string(1 << 20, 'x'), options(nullptr)),
             bad + "utterances` for command `export_transcript`: invalid type: string \"" + std::string(80, 'x') +
                     "…\", expected a sequence"},
            {args("txt", out / "старое", json::array({json{{"start", "0"}}}), options(nullptr)),
             bad + "utterances` for command `export_transcript`: ", true},
            {[&] {
                 // The second name is a number, which shows that the elements of the list are
                 // checked and not just that it is a list.
                 json a = args("txt", out / "старое", lines(), options(nullptr));
                 a["names"] = {"Анна", 2};
                 return a;
             }(),
             bad + "names` for command `export_transcript`: invalid type: integer `2`, expected a string"},
            {args("txt", out / "старое", lines(), {{"durationSec", 1}, {"withTimecodes", false}}),
             bad + "options` for command `export_transcript`: missing field `title`"},
            {args("txt", out / "старое", lines(), {{"title", "t"}, {"durationSec", "1"}, {"withTimecodes", false}}),
             bad + "options` for command `export_transcript`: invalid type: string \"1\", expected f32"},
            {args("txt", out / "старое", lines(),
                  {{"title", "t"}, {"durationSec", 1}, {"withTimecodes", false}, {"summary", 5}}),
             bad + "options` for command `export_transcript`: invalid type: integer `5`, expected a string"},
            {[&] {
                 json a = args("txt", out / "старое", lines(), options(nullptr));
                 a.erase("options");
                 return a;
             }(),
             bad + "options` for command `export_transcript`: command export_transcript missing required key options"},
    };
    // Taken after the existing file and folder are in place, and compared once at the end, so it
    // covers the blocked export as well.
    const auto before = snapshot(env.root());
    for (const auto& c : cases) {
        const auto result = call_command("export_transcript", c.args);
        // rfind with position 0 looks for a match at the very start only, so this tests for a
        // prefix; the rest of that message is left open.
        if (c.prefix_only)
            EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
        else
            EXPECT_EQ(result.error(), c.error) << c.args.dump().substr(0, 80);
    }
    // A folder in the target's place: the file system's refusal, the folder untouched.
    const auto blocked = call_command("export_transcript", args("txt", out / "папка.txt", lines(), options(nullptr)));
    // The arguments are valid here, so the refusal comes from the writing step and its message
    // carries the full target path.
    EXPECT_TRUE(blocked.rejected());
    EXPECT_EQ(blocked.error(),
              "не удалось записать расшифровку в " + (out / "папка.txt").string() + ": на месте файла лежит папка");
    EXPECT_EQ(snapshot(env.root()), before);
}

// Every name the file system takes is exported whole; one it refuses is
// refused in Russian with what to do.
TEST_F(ExportTranscript, NamesAsLongAsTheSystemAllows) {
    // Each "ж" takes two bytes in UTF-8, so 125 of them are 250 bytes, and "1.txt" brings the name
    // to 255.
    std::string cyrillic;
    for (int i = 0; i < 125; ++i) cyrillic += "ж";
    struct Case {
        std::string name;
        std::string error;  // empty: exported
    };
    // The usual limit is 255 bytes for one name, not 255 letters: 251 + 4 fits exactly and 252 + 4
    // = 256 is one too many. At the full length there is no room for a suffix, so a temporary name
    // made by lengthening the target's would fail here.
    const std::vector<Case> cases = {
            {std::string(251, 'a') + ".txt", ""},
            {cyrillic + "1.txt", ""},
            {std::string(252, 'a') + ".txt",
             "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска"},
    };
    for (const auto& c : cases) {
        // Traces the length in bytes, which tells the cases apart better than names of 250 equal
        // letters.
        SCOPED_TRACE(c.name.size());
        const auto result = call_command("export_transcript", args("txt", out / c.name, lines(), options(nullptr)));
        if (c.error.empty()) {
            ASSERT_FALSE(result.rejected()) << result.error();
            EXPECT_NE(testsupport::read_text(out / c.name).find("Первая"), std::string::npos);
        } else {
            EXPECT_EQ(result.error(), "не удалось записать расшифровку в " + (out / c.name).string() + ": " + c.error);
        }
    }
    // Two of the cases succeed, so exactly two entries may remain; the refused name must not leave
    // anything behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2) << "no temporary file left";
}

// ---- rename_speaker ----

class RenameSpeaker : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The store outlives a single test. Without the reset, voices saved by an earlier test
        // would still be recognised, and a cleared readable flag would carry over.
        store().db = {};
        store().readable = true;
        // Loads from this test's data folder, which has no saved voices yet, so the tests start
        // with an empty list.
        speakers::load_db(env.data_dir(), store());
    }
    // Returns the very object the commands work with, so what a test reads here is what a command
    // has just saved.
    static speakers::SpeakerStore& store() { return lib::states().get<jobs::AppState>().voices; }
    fs::path transcripts() const { return env.data_dir() / "transcripts"; }
    void write_entry(const std::string& file, const json& entry) { write_text(transcripts() / file, entry.dump()); }
    // Reads the file again on each call, so the checks see what was written to disk and not a copy
    // in memory.
    json entry(const std::string& file) { return json::parse(read_text(transcripts() / file)); }
    std::vector<std::string> saved_names() {
        std::vector<std::string> out;
        // Each item pairs a name with a count; the tests compare only the names, in the order the
        // store lists them.
        for (const auto& [name, count] : speakers::list_voices(store())) out.push_back(name);
        return out;
    }
    static json line(float start, int speaker, const std::string& text) {
        return {{"start", start}, {"end", start + 1}, {"speaker", speaker}, {"text", text}};
    }
};

TEST_F(RenameSpeaker, RemembersTheVoiceAndNamesItWhereverItIsRecognised) {
    // Records are found by "key", the path of the recording, and not by the name of the entry's
    // file. Position i in "voices" belongs to position i in "names".
    write_entry("1-a.json", {{"key", "/m/a.mp3"},
                             {"created_at", 1},
                             {"names", {"Спикер 1", "Спикер 2"}},
                             {"voices", {{1, 0, 0}, {0, 1, 0}}},
                             {"utterances", {line(0, 0, "привет"), line(2, 1, "здравствуй")}}});
    // The first voice is almost the same as speaker 0 of the first record and should be
    // recognised; the second differs from both of that record's voices. "Вы" and "Собеседник" are
    // names given by the program, so they may be replaced.
    write_entry("2-b.json", {{"key", "/m/b.mp3"},
                             {"created_at", 2},
                             {"names", {"Вы", "Собеседник"}},
                             {"voices", {{0.99, 0.05, 0}, {0, 0, 1}}}});
    // A name a person typed stays, also when the voice matches.
    write_entry("3-c.json", {{"key", "/m/c.mp3"}, {"created_at", 3}, {"names", {"Оля"}}, {"voices", {{1, 0, 0}}}});
    // Has a voice but no names yet. It does not match the first rename, so its list must stay
    // empty until the second one.
    write_entry("4-d.json",
                {{"key", "/m/d.mp3"}, {"created_at", 4}, {"names", json::array()}, {"voices", {{0, 0, 1}}}});

    // The blanks around the name are there to be trimmed: it is saved and written into the entries
    // as "Анна".
    const auto out = call_command("rename_speaker", json{{"file", "/m/a.mp3"}, {"speaker", 0}, {"name", "  Анна "}});
    ASSERT_TRUE(out.resolved()) << out.error();
    // Only 2-b counts: 1-a is the record being named, 3-c keeps its typed name and the voice in
    // 4-d is a different one.
    EXPECT_EQ(out.value(), 1) << "the record being named is not one of the others";
    EXPECT_EQ(saved_names(), std::vector<std::string>{"Анна"});
    EXPECT_EQ(entry("1-a.json")["names"], (json{"Анна", "Спикер 2"}));
    EXPECT_EQ(entry("1-a.json")["utterances"].size(), 2u);  // the rest of the entry as it was
    EXPECT_EQ(entry("2-b.json")["names"], (json{"Анна", "Собеседник"}));
    EXPECT_EQ(entry("3-c.json")["names"], (json{"Оля"}));
    EXPECT_EQ(entry("4-d.json")["names"], json::array());
    EXPECT_EQ(testsupport::log_entries_starting("INFO узнанные голоса"),
              std::vector<std::string>{"INFO узнанные голоса подставлены в записей: 1"});

    // A voice still in the cache is taken from there, also for a record without prints.
    auto& state = lib::states().get<jobs::AppState>();
    // No history entry has this key, so the prints can come only from the cache. The cache is
    // shared by the whole process, and the root's folder name keeps the key apart from those of
    // other tests. Speaker 1 is given {0, 0, 1}, the voice that 2-b and 4-d hold.
    state.cache_record_entry("/m/call-" + env.root().filename().string() + ".wav", {{0, 0, 0}, {0, 0, 1}});
    const auto cached = call_command(
            "rename_speaker",
            json{{"file", "/m/call-" + env.root().filename().string() + ".wav"}, {"speaker", 1}, {"name", "Борис"}});
    ASSERT_TRUE(cached.resolved()) << cached.error();
    EXPECT_EQ(cached.value(), 2);  // 2-b's second speaker and 4-d's only one
    EXPECT_EQ(saved_names(), (std::vector<std::string>{"Анна", "Борис"}));
    // "Анна" from the first rename stays in place: only the position whose voice matches is
    // changed.
    EXPECT_EQ(entry("2-b.json")["names"], (json{"Анна", "Борис"}));
    // The list was empty, so the new name had to be added to it and not put in place of an old
    // one.
    EXPECT_EQ(entry("4-d.json")["names"], (json{"Борис"}));
}

TEST_F(RenameSpeaker, RefusalsChangeNothing) {
    // One print of each kind: a usable vector for speaker 0, an empty one for speaker 1 and a
    // value that is no vector for speaker 2. Speaker 3 lies past the end.
    write_entry("1-a.json", {{"key", "/m/a.mp3"},
                             {"created_at", 1},
                             {"names", {"Спикер 1", "Спикер 2"}},
                             {"voices", {{1, 0, 0}, json::array(), "не вектор"}}});
    // Has names but no "voices", as opposed to a record that does not exist; both get the same
    // answer.
    write_entry("2-b.json", {{"key", "/m/b.mp3"}, {"created_at", 2}, {"names", {"Спикер 1"}}});
    // Tells the user how to get the prints, so it is used where they are missing or unreadable. An
    // empty print gets a different message.
    constexpr const char* kNoPrints =
            "не удалось запомнить голос: отпечатки этой записи не сохранены. Нажмите «Переопределить спикеров» — они "
            "появятся";
    const std::string bad = "invalid args `";
    struct Case {
        json args;
        std::string error;
    };
    // For /m/a.mp3, speakers 2 and 3 have no readable print and speaker 1 has an empty one. Names
    // are tried with speaker 0, whose print is good, so the name alone causes the refusal: blank,
    // 101 letters long, or holding a control character. A speaker that is negative, fractional or
    // a string fails as an argument.
    const Case cases[] = {
            {{{"file", "/m/нет такой.mp3"}, {"speaker", 0}, {"name", "Анна"}}, kNoPrints},
            {{{"file", ""}, {"speaker", 0}, {"name", "Анна"}}, kNoPrints},
            {{{"file", "/m/b.mp3"}, {"speaker", 0}, {"name", "Анна"}}, kNoPrints},  // no "voices" at all
            {{{"file", "/m/a.mp3"}, {"speaker", 3}, {"name", "Анна"}}, kNoPrints},
            {{{"file", "/m/a.mp3"}, {"speaker", 2}, {"name", "Анна"}}, kNoPrints},
            {{{"file", "/m/a.mp3"}, {"speaker", 1}, {"name", "Анна"}},
             "голос этого спикера не посчитан — запомнить его нечем"},
            {{{"file", "/m/a.mp3"}, {"speaker", 0}, {"name", " \t "}}, "пустое имя"},
            {{{"file", "/m/a.mp3"}, {"speaker", 0}, {"name", std::string(101, 'x')}},
             "имя спикера слишком длинное или содержит служебные символы"},
            {{{"file", "/m/a.mp3"}, {"speaker", 0}, {"name", "a\u0001b"}},
             "имя спикера слишком длинное или содержит служебные символы"},
            {{{"speaker", 0}, {"name", "Анна"}},
             bad + "file` for command `rename_speaker`: command rename_speaker missing required key file"},
            {{{"file", "/m/a.mp3"}, {"speaker", -1}, {"name", "Анна"}},
             bad + "speaker` for command `rename_speaker`: invalid value: integer `-1`, expected u64"},
            {{{"file", "/m/a.mp3"}, {"speaker", 0.5}, {"name", "Анна"}},
             bad + "speaker` for command `rename_speaker`: invalid type: floating point `0.5`, expected u64"},
            {{{"file", "/m/a.mp3"}, {"speaker", "0"}, {"name", "Анна"}},
             bad + "speaker` for command `rename_speaker`: invalid type: string \"0\", expected u64"},
            {{{"file", "/m/a.mp3"}, {"speaker", 0}},
             bad + "name` for command `rename_speaker`: command rename_speaker missing required key name"},
    };
    // The history index is the program's cache of the folder, written by any
    // lookup and, a moment later, noted aside once the folder's time has
    // settled; the entries themselves must stay as they are.
    (void)history::load_index(history::transcripts_dir());
    // The snapshot must wait for this: an index written between the two snapshots would look like
    // a change made by a refused command.
    history::wait_index_written();
    const auto before = snapshot(env.data_dir());
    for (const auto& c : cases) EXPECT_EQ(call_command("rename_speaker", c.args).error(), c.error) << c.args.dump();
    // A bytes body has no keys at all, so the error names the first argument, file, and says what
    // kind of body arrived.
    EXPECT_EQ(call_command("rename_speaker", commands::Body(commands::Bytes{1})).error(),
              bad + "file` for command `rename_speaker`: command rename_speaker expected a value for key file but the "
                    "IPC call used a bytes payload");
    // Looks at the store in memory as well as the disk: a refused name must not be remembered in
    // either, or later recordings could be given it.
    EXPECT_TRUE(saved_names().empty());
    EXPECT_EQ(snapshot(env.data_dir()), before);
}

}  // namespace
