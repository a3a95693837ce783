// The target program's name as shown, and how typed text is cut into batches.
#include <gtest/gtest.h>

#include "dictation/inject.h"
#include "dictation/target.h"

namespace {

TEST(AppDisplayName, TableOfCases) {
    // Both slash kinds separate folders, whatever the platform. A repeated ".exe" is removed
    // completely, but the match is case-sensitive, so "Player.EXE" keeps its ending. When nothing
    // is left, as with "/x/.exe", the general wording for the active window is shown.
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

TEST(PasteKeys, FollowWhatEachProgramBindsByWindowClassInAnyCase) {
    using platform::PasteKeys;
    // "KONSOLE" checks that case is ignored and that a single class string is enough. An unknown
    // or empty class gets plain Ctrl+V.
    const std::pair<std::vector<std::string>, PasteKeys> cases[] = {
            {{"xterm", "XTerm"}, PasteKeys::ShiftInsert},
            {{"xterm", "UXTerm"}, PasteKeys::ShiftInsert},
            {{"urxvt", "URxvt"}, PasteKeys::ShiftInsert},
            {{"rxvt", "Rxvt"}, PasteKeys::ShiftInsert},
            {{"gnome-terminal-server", "Gnome-terminal"}, PasteKeys::CtrlShiftV},
            {{"xfce4-terminal", "Xfce4-terminal"}, PasteKeys::CtrlShiftV},
            {{"KONSOLE"}, PasteKeys::CtrlShiftV},
            {{"gedit", "Gedit"}, PasteKeys::CtrlV},
            {{}, PasteKeys::CtrlV},
    };
    for (const auto& [window_class, keys] : cases)
        EXPECT_EQ(inject::paste_keys(window_class), keys) << (window_class.empty() ? "" : window_class.back());
}

TEST(TypingBatches, DropCarriageReturnsAndHoldAtMost128Records) {
    // The line feed survives and the emoji counts as one UTF-32 character.
    const auto short_text = inject::typing_batches("a\r\nb😀");
    ASSERT_EQ(short_text.size(), 1u);
    EXPECT_EQ(short_text[0], U"a\nb😀");
    const auto long_text = inject::typing_batches(std::string(200, 'x'));
    // 200 characters split as 64 + 64 + 64 + 8. At two records a character, 64 make the 128 of the
    // test's name.
    ASSERT_EQ(long_text.size(), 4u);
    EXPECT_EQ(long_text[0].size(), 64u);
    EXPECT_EQ(long_text[3].size(), 8u);
}

}  // namespace
