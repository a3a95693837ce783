// Dictations in the transcript history: the entry's figures, what is not
// stored, and the events.
#include <gtest/gtest.h>

#include "config/config.h"
#include "dictation/history.h"
#include "history/history.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace {

using dictation::TargetWindow;

TEST(DictationHistoryEntry, FiguresAndTargetNames) {
    const struct {
        std::string text;
        std::optional<TargetWindow> target;
        float duration;
        // Words split at the no-break space and the newline as well as at plain spaces. The rate
        // is words * 60 / seconds, so 3 words in 1.5 s give 120. At 1.0 s and below the expected
        // rate is 0, though 2 words in 1.0 s would work out at 120.
        std::int64_t words, wpm;
        // Both names come from the last part of the target's path, and only the exe is lowercased.
        // Without a target both are empty strings, not null.
        std::string app, exe;
    } cases[] = {
            {"   \n ", std::nullopt, 30.0f, 0, 0, "", ""},
            {"раз два три", TargetWindow{"/opt/Apps/Foo.EXE", 7}, 0.9f, 3, 0, "Foo.EXE", "foo.exe"},
            {"раз\u00a0два\nтри", TargetWindow{"/usr/bin/gedit", 7}, 1.5f, 3, 120, "gedit", "gedit"},
            {"  a b ", std::nullopt, 1.0f, 2, 0, "", ""},
    };
    for (const auto& c : cases) {
        const auto e = dictation::history_entry(c.text, c.target, c.duration, true, 1'700'000'000'123);
        EXPECT_EQ(e["words"], c.words) << c.text;
        EXPECT_EQ(e["wpm"], c.wpm) << c.text;
        EXPECT_EQ(e["target_app"], c.app);
        EXPECT_EQ(e["target_exe"], c.exe);
    }
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "слово ";
    // 50 words in 30 s make 100 a minute. The time goes in as milliseconds: the key keeps all of
    // them, created_at drops the last 123.
    const auto e = dictation::history_entry(fifty, std::nullopt, 30.0f, false, 1'700'000'000'123);
    EXPECT_EQ(e["wpm"], 100);
    EXPECT_EQ(e["key"], "dict:1700000000123");
    EXPECT_EQ(e["created_at"], 1700000000);
    EXPECT_EQ(e["kind"], "dictation");
    EXPECT_EQ(e["file"], "");
    EXPECT_EQ(e["text"], fifty);
    EXPECT_EQ(e["inserted"], false);
    // JSON has no NaN, so an unusable duration has to become null.
    const auto nan = dictation::history_entry("a", std::nullopt, std::nanf(""), true, 0);
    EXPECT_TRUE(nan["duration_sec"].is_null());
    // The comparison is by position, so reordering the fields fails here just as a missing one
    // does.
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "key", "file", "created_at", "text", "target_app", "target_exe",
                                              "duration_sec", "words", "wpm", "inserted"}));
}

class DictationHistory : public testsupport::TempEnvTest {};

TEST_F(DictationHistory, StoresAndTellsThePages) {
    testsupport::EventRecorder events;
    dictation::add_history("Привет, мир", TargetWindow{"/usr/bin/xterm", 5}, 2.0f, true);
    const auto added = events.payloads("history:added");
    // Stops the test here, since added[0] below needs an element.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["text"], "Привет, мир");
    EXPECT_EQ(added[0]["target_app"], "xterm");
    const auto stored = history::list_entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["kind"], "dictation");
    EXPECT_EQ(stored[0]["text"], "Привет, мир");
}

TEST_F(DictationHistory, BlankTextOrHistoryOffStoresNothing) {
    testsupport::EventRecorder events;
    // Runs before the setting changes, so blank text is tried apart from the switch.
    dictation::add_history(" \n\t ", std::nullopt, 2.0f, false);
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "dictation.keep_history", 0); }));
    // This text has words, which leaves the setting as the reason to store nothing.
    dictation::add_history("длинная диктовка", std::nullopt, 20.0f, true);
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(history::list_entries().empty());
}

}  // namespace
