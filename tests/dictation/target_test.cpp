// The target program's name as shown, and how typed text is cut into batches.
#include <gtest/gtest.h>

#include "dictation/inject.h"
#include "dictation/target.h"

namespace {

TEST(AppDisplayName, TableOfCases) {
    const std::pair<std::string, std::string> cases[] = {
            {R"(C:\Tools\Editor.exe.exe)", "Editor"},
            {R"(C:\x\Player.EXE)", "Player.EXE"},
            {"/Applications/Notes.app", "Notes"},
            {"", "активное окно"},
            {"/usr/bin/gedit", "gedit"},
            {"/x/.exe", "активное окно"},
            {R"(\Foo\Foo.exe)", "Foo"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(inject::app_display_name(path), name) << path;
}

TEST(Terminals, AreKnownByWindowClassInAnyCase) {
    EXPECT_TRUE(inject::is_terminal({"xterm", "XTerm"}));
    EXPECT_TRUE(inject::is_terminal({"gnome-terminal-server", "Gnome-terminal"}));
    EXPECT_TRUE(inject::is_terminal({"KONSOLE"}));
    EXPECT_FALSE(inject::is_terminal({"gedit", "Gedit"}));
    EXPECT_FALSE(inject::is_terminal({}));
}

TEST(TypingBatches, DropCarriageReturnsAndHoldAtMost128Records) {
    const auto short_text = inject::typing_batches("a\r\nb😀");
    ASSERT_EQ(short_text.size(), 1u);
    EXPECT_EQ(short_text[0], U"a\nb😀");
    const auto long_text = inject::typing_batches(std::string(200, 'x'));
    ASSERT_EQ(long_text.size(), 4u);
    EXPECT_EQ(long_text[0].size(), 64u);
    EXPECT_EQ(long_text[3].size(), 8u);
}

}  // namespace
