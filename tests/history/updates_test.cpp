/*
 * Checks what replacing an entry's utterances does to its stored JSON and to the Markdown copies
 * that the entry points to. The tests write entry files straight into the transcripts folder of a
 * temporary environment, call the update, then read back the JSON, the Markdown and the log. The
 * fixture's utterances, names and expected Markdown form one set, so a change to one needs the
 * others changed too.
 */
#include "history/updates.h"

#include <gtest/gtest.h>

#include "history/entries.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;
using transcript::Utterance;

class Updates : public testsupport::TempEnvTest {
protected:
    fs::path dir() const { return history::transcripts_dir(); }
    fs::path md(const std::string& name) const { return env.root() / "md" / name; }
    json stored(const std::string& name) const { return json::parse(read_text(dir() / name)); }
    // Speaker 0 prints as the first name and speaker 1 as the second; the starts at 0 and 1
    // seconds become the stamps [00:00] and [00:01].
    const std::vector<Utterance> lines{{0, 1, 0, "привет"}, {1, 2, 1, "ответ"}};
    const std::vector<std::string> names{"Анна", "Борис"};
    // The tests store a duration of either 65 or 65.5 seconds, and both must print as 01:05: the
    // fraction is dropped, not rounded up.
    const std::string expected_md =
            "# Созвон\n\nДлительность: 01:05\n\n\n**Анна** [00:00]\nпривет\n\n\n**Борис** [00:01]\nответ\n\n";
};

TEST_F(Updates, EntryAndExistingCopiesGetTheNewLines) {
    write_text(md("app.md"), "old");
    // Of the two copies named here just app.md exists on disk; gone.md stands for one the user has
    // deleted.
    write_text(dir() / "a.json", json({{"key", "/rec/Созвон.mp4"},
                                       {"file", "/rec/Созвон.mp4"},
                                       {"created_at", 5},
                                       {"duration_sec", 65.5},
                                       {"num_speakers", 3},
                                       {"title", "Заголовок"},
                                       {"app_md", md("app.md").string()},
                                       {"saved_md", md("gone.md").string()}})
                                         .dump());
    // Without a time the entry is found by its key alone.
    ASSERT_TRUE(history::update_entry_utterances("/rec/Созвон.mp4", std::nullopt, lines, names, std::nullopt));
    const json e = stored("a.json");
    EXPECT_EQ(e["utterances"], transcript::serialize_utterances(lines));
    EXPECT_EQ(e["names"], json(names));
    EXPECT_EQ(e["num_speakers"], 3);  // kept when not given
    EXPECT_EQ(e["title"], "Заголовок");
    EXPECT_GT(e["updated_at"].get<std::int64_t>(), 0);
    EXPECT_EQ(read_text(md("app.md")), expected_md);  // titled by the media's stem
    EXPECT_FALSE(fs::exists(md("gone.md")));          // a deleted copy stays deleted
    // The whole log is compared, so the absent copy must cause neither an update line nor a
    // warning.
    EXPECT_EQ(testsupport::log_entries(),
              std::vector<std::string>{"INFO расшифровка обновлена: " + md("app.md").string()});

    // Time 5 equals the stored created_at, so the entry matches. The given count replaces the
    // stored 3 even though the lines and names are empty.
    ASSERT_TRUE(history::update_entry_utterances("/rec/Созвон.mp4", 5, {}, {}, 2));
    EXPECT_EQ(stored("a.json")["num_speakers"], 2);
}

TEST_F(Updates, WrongTimeFindsNothingAndWritesNothing) {
    write_text(dir() / "a.json", json({{"key", "/rec/a.mp4"}, {"created_at", 5}}).dump());
    const std::string before = read_text(dir() / "a.json");
    // The key matches but 6 is not the stored 5, so an explicit time must not fall back to the
    // entry that shares the key.
    const auto r = history::update_entry_utterances("/rec/a.mp4", 6, lines, names, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "запись не найдена в истории");
    // Comparing the raw text also catches a rewrite that would leave the same JSON values in a
    // different form.
    EXPECT_EQ(read_text(dir() / "a.json"), before);
}

TEST_F(Updates, SameCopyWrittenOnceFailedCopyReportedPartially) {
    write_text(md("same.md"), "old");
    // The two paths differ as strings, "md/same.md" against "md//same.md", yet name one file.
    // Comparing them as plain text would write and log that file twice.
    write_text(dir() / "a.json", json({{"key", "/rec/Созвон.mp4"},
                                       {"file", "/rec/Созвон.mp4"},
                                       {"duration_sec", 65},
                                       {"app_md", md("same.md").string()},
                                       {"saved_md", (env.root() / "md//same.md").string()}})
                                         .dump());
    ASSERT_TRUE(history::update_entry_utterances("/rec/Созвон.mp4", std::nullopt, lines, names, std::nullopt));
    EXPECT_EQ(testsupport::log_entries_starting("INFO расшифровка обновлена").size(), 1u);

    // A saved copy that cannot be replaced: a folder holds its name.
    const fs::path locked = env.root() / "locked";
    // Creating a file inside saved.md turns that name into a non-empty folder, which a file cannot
    // replace.
    write_text(locked / "saved.md" / "inside", "x");
    write_text(md("app.md"), "old");
    // The key's stem is "b" while the file's is "Созвон". The copy is still expected to be headed
    // "Созвон", so the title comes from "file" and not from "key".
    write_text(dir() / "b.json", json({{"key", "/rec/b.mp4"},
                                       {"file", "/rec/Созвон.mp4"},
                                       {"duration_sec", 65},
                                       {"app_md", md("app.md").string()},
                                       {"saved_md", (locked / "saved.md").string()}})
                                         .dump());
    const auto r = history::update_entry_utterances("/rec/b.mp4", std::nullopt, lines, names, std::nullopt);
    ASSERT_FALSE(r);
    // A match at position 0 makes this a prefix check. The reason after the colon is left open
    // because its wording comes from the failure itself.
    EXPECT_EQ(r.error().rfind("История сохранена, но файлы расшифровки обновлены не полностью: не удалось обновить " +
                                      (locked / "saved.md").string() + ": ",
                              0),
              0u)
            << r.error();
    EXPECT_EQ(r.error().find("; "), std::string::npos);
    // A failed copy undoes nothing: the JSON keeps the new names and the other copy is still
    // rewritten.
    EXPECT_EQ(stored("b.json")["names"], json(names));
    EXPECT_EQ(read_text(md("app.md")), expected_md);
    EXPECT_TRUE(fs::is_directory(locked / "saved.md"));
    EXPECT_EQ(testsupport::log_entries_starting("WARN не удалось обновить ").size(), 1u);
}

TEST_F(Updates, FolderEntriesRewriteCopiesForTheVoiceOperations) {
    write_text(md("app.md"), "old");
    history::FolderEntries entries;
    // The entry is passed in directly and no JSON file is stored for it, so this call depends on
    // nothing but the fields given here.
    const json entry = {{"file", "/rec/Созвон.mp4"}, {"duration_sec", 65}, {"app_md", md("app.md").string()}};
    // A false result accompanies a successful rewrite here, so it must not be read as failure.
    EXPECT_FALSE(entries.update_transcript_files(entry, lines, names));
    EXPECT_EQ(read_text(md("app.md")), expected_md);
    // With no "file" there is no media to take the title from. The copy has to stay as the
    // previous call left it; a rewrite with these empty lines would lose the text.
    EXPECT_FALSE(entries.update_transcript_files(json{{"app_md", md("app.md").string()}}, {}, {}));  // no "file"
    EXPECT_EQ(read_text(md("app.md")), expected_md);
}

}  // namespace
