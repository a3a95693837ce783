/*
 * Runs the prompts migration against a config.json in a temporary data directory and compares the
 * whole stored document with the expected one. The fixture reads the file and the log back from
 * disk, so a result counts once it has been saved. The tests cover a missing file, a table of old
 * layouts, a file already marked as migrated and one that can't be read. Two results matter most:
 * the number kept in ai.prompts_migrated, and whether the line about a moved prompt reached the
 * log.
 */
#include "app/migrate_prompts.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "logs/log.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::TempEnvTest;
using testsupport::write_text;

constexpr const char* kMovedLine = "[INFO] промпты: свой промпт конспекта переехал в список";

json moved_preset(const std::string& id, const std::string& body) {
    return {{"id", id},           {"title", "Свой промпт"}, {"body", body},
            {"icon", "i-pencil"}, {"color", "#63c9f5"},     {"kind", "summary"}};
}

class PromptsMigration : public TempEnvTest {
protected:
    fs::path config_file() const { return env.data_dir() / "config.json"; }
    json stored() const { return json::parse(read_text(config_file())); }
    // Counts occurrences in the whole log, which goes on growing from case to case; callers
    // therefore compare two counts instead of expecting a fixed one.
    std::size_t moved_lines() const {
        const std::string log = read_text(logs::log_path());
        std::size_t n = 0;
        for (auto at = log.find(kMovedLine); at != std::string::npos; at = log.find(kMovedLine, at + 1)) ++n;
        return n;
    }
};

TEST_F(PromptsMigration, NoSettingsFileGivesEmptyMigratedList) {
    app::migrate_prompts();
    EXPECT_EQ(stored(), (json{{"ai", {{"prompts", json::array()}, {"prompts_migrated", 2}}}}));
    // Nothing was moved, so not even an empty log is created.
    EXPECT_FALSE(fs::exists(logs::log_path()));
}

TEST_F(PromptsMigration, ConvertsSettings) {
    struct Case {
        const char* what;
        json before;
        json after;
        bool moved;
    };
    // With custom and custom2 both taken, in whatever order they stand, the moved prompt becomes
    // custom3. Trimming covers Unicode blanks too (U+3000, U+00A0), and the backup holds the
    // trimmed text. Braces decide the type here: {{"id", "custom"}} is an object, one more pair
    // around it makes a list holding that object.
    const Case cases[] = {
            {"old prompt trimmed and made default",
             {{"ai", {{"summary", {{"custom", " \n\tИтоги встречи\n \u3000"}, {"style", "short"}}}}}},
             {{"ai",
               {{"default_prompt", "custom"},
                {"prompts", {moved_preset("custom", "Итоги встречи")}},
                {"prompts_migrated", 2},
                {"summary", {{"custom_backup", "Итоги встречи"}, {"style", "short"}}}}}},
             true},
            {"taken ids skipped, kinds added",
             {{"ai",
               {{"prompts", {{{"id", "custom2"}}, {{"id", "custom"}, {"kind", "summary"}}}},
                {"summary", {{"custom", "Кратко"}}}}}},
             {{"ai",
               {{"default_prompt", "custom3"},
                {"prompts",
                 {{{"id", "custom2"}, {"kind", "both"}},
                  {{"id", "custom"}, {"kind", "summary"}},
                  moved_preset("custom3", "Кратко")}},
                {"prompts_migrated", 2},
                {"summary", {{"custom_backup", "Кратко"}}}}}},
             true},
            {"white space only: no preset, member still removed",
             {{"ai", {{"summary", {{"custom", " \n\u00a0 "}}}}}},
             {{"ai", {{"prompts", json::array()}, {"prompts_migrated", 2}, {"summary", json::object()}}}},
             false},
            {"null kind kept, non-objects untouched",
             {{"ai", {{"prompts", {{{"id", "a"}}, {{"id", "b"}, {"kind", nullptr}}, "junk", 5}}}}},
             {{"ai",
               {{"prompts", {{{"id", "a"}, {"kind", "both"}}, {{"id", "b"}, {"kind", nullptr}}, "junk", 5}},
                {"prompts_migrated", 2}}}},
             false},
            {"prompts not a list is replaced",
             {{"ai", {{"prompts", {{"id", "custom"}}}, {"summary", {{"custom", "Текст"}}}}}},
             {{"ai",
               {{"default_prompt", "custom"},
                {"prompts", {moved_preset("custom", "Текст")}},
                {"prompts_migrated", 2},
                {"summary", {{"custom_backup", "Текст"}}}}}},
             true},
            {"marked 1: runs again",
             {{"ai", {{"prompts_migrated", 1}, {"prompts", {{{"id", "a"}}}}}}},
             {{"ai", {{"prompts_migrated", 2}, {"prompts", {{{"id", "a"}, {"kind", "both"}}}}}}},
             false},
            {"marked with a fraction part: runs again",
             {{"ai", {{"prompts_migrated", 2.0}, {"summary", {{"custom", 42}}}}}},
             {{"ai", {{"prompts_migrated", 2}, {"prompts", json::array()}, {"summary", json::object()}}}},
             false},
            {"ai not an object",
             {{"ai", "x"}, {"ui", {{"theme", "dark"}}}},
             {{"ai", {{"prompts", json::array()}, {"prompts_migrated", 2}}}, {"ui", {{"theme", "dark"}}}},
             false},
    };
    for (const auto& c : cases) {
        write_text(config_file(), c.before.dump());
        const std::size_t lines_before = moved_lines();
        app::migrate_prompts();
        EXPECT_EQ(stored(), c.after) << c.what << "\n" << stored().dump(2);
        // json compares 2 and 2.0 as equal, so the comparison above would accept a marker left as
        // 2.0; the type has to be checked on its own.
        EXPECT_TRUE(stored()["ai"]["prompts_migrated"].is_number_integer()) << c.what;
        EXPECT_EQ(moved_lines() - lines_before, c.moved ? 1u : 0u) << c.what;

        // A second start changes nothing and logs nothing.
        app::migrate_prompts();
        EXPECT_EQ(stored(), c.after) << c.what;
        // Still measured from before the first run: a moved case stays at 1 in total, not 1 per
        // start.
        EXPECT_EQ(moved_lines() - lines_before, c.moved ? 1u : 0u) << c.what;
    }
}

// A marker above 2 counts as done too: the old custom text stays where it is and prompt a gets no
// kind. The input is written compact and expected back with an indent of 2, which shows that the
// file was saved again with its content unchanged.
TEST_F(PromptsMigration, DoneMigrationOnlyResaves) {
    const json before = {
            {"ai", {{"prompts_migrated", 3}, {"summary", {{"custom", "старый"}}}, {"prompts", {{{"id", "a"}}}}}}};
    write_text(config_file(), before.dump());
    app::migrate_prompts();
    EXPECT_EQ(read_text(config_file()), before.dump(2));
}

TEST_F(PromptsMigration, UnreadableSettingsChangeNothing) {
    fs::create_directories(config_file());  // read fails for a reason other than "missing"
    app::migrate_prompts();
    // The directory must still be there: saving defaults over settings that couldn't be read would
    // lose them.
    EXPECT_TRUE(fs::is_directory(config_file()));
    // The one line an unreadable settings file gets in a run, and no migration's.
    EXPECT_EQ(testsupport::log_entries_starting("WARN config.json сейчас не читается (").size(), 1u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO").size(), 0u);
}

}  // namespace
