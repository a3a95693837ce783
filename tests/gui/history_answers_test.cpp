// A heavy user's History in the real window while the program reads its
// entries anew (no index at the start): the row menu's items stay where they
// were shown while it looks for the record's files, a record deleted from the list leaves
// the screen within 200 ms of «Удалить», and a search typed key by key shows
// its row within 400 ms of the last key, the rows shown before staying until
// then; both without the page's waits for a processor others held.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/long_history.h"
#include "support/long_history_index.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

#include "gui/ready_user.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/page_road.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::RealProgram;

// Enough that reading the entries anew holds the history for seconds.
constexpr int kEntries = 6000;
constexpr auto kDeleteShown = 200ms;
constexpr auto kSearchShown = 400ms;
// A brisk typist's pace.
constexpr auto kKeyPause = 120ms;
// The middle of a row's menu button from the row's right edge: its padding
// and half the button.
constexpr int kMenuButtonFromEnd = 12 + 15;

class HistoryAnswers : public testsupport::TempEnvTest {};

std::string figure(const RealProgram::Answer& answer) {
    return std::to_string(answer.own().count()) + " ms of its own (" + std::to_string(answer.shown.count()) + " ms)";
}

// Real time: the answers are timed on the screen as they come.
TEST_F(HistoryAnswers, ADeleteAndASearchAnswerOnScreenWhileTheEntriesAreRead) {
    env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    const fs::path made = env.root() / "made";
    const auto maker = testsupport::run_process({VELMORA_LONG_HISTORY, made.string(), std::to_string(kEntries)});
    ASSERT_EQ(maker.exit_code, 0) << maker.err;
    const auto exe = guitest::ready_user(env.root() / "program");
    testsupport::LongHistory(made, kEntries).place(env.data_dir(), testsupport::IndexAtStart::Missing);
    RealProgram velmora(env.root(), {}, exe);

    // A row is named by all it holds; a call's row begins with its program's mark.
    const auto row_shown = [&](int n) {
        const std::string title = testsupport::entry_title(n);
        return velmora.page_shows(ATSPI_ROLE_PUSH_BUTTON, title) ||
               velmora.page_shows(ATSPI_ROLE_PUSH_BUTTON, "T " + title);
    };
    const int newest = kEntries - 1;
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    const auto row = velmora.element("push button", testsupport::entry_title(newest));
    ASSERT_TRUE(row) << velmora.everything();
    // The row's menu button, its last control, is read as a part of the row.
    guitest::X().click(row->x + row->w - kMenuButtonFromEnd, row->y + row->h / 2);
    // The menu opens while the record's files are still looked for: what it
    // offers from the start stays where the pointer found it until they come.
    const char* const aimed[] = {"Показать в папке", "Переименовать", "Удалить запись"};
    std::vector<guitest::Box> opened;
    for (const char* item : aimed) {
        const auto box = velmora.element("menu item", item, 10s);
        ASSERT_TRUE(box) << item << velmora.everything();
        opened.push_back(*box);
    }
    const bool looking = velmora.page_shows(ATSPI_ROLE_MENU_ITEM, "Ищу файлы записи…");
    std::vector<std::string> moved;
    const auto menu_opened = std::chrono::steady_clock::now();
    while (velmora.page_shows(ATSPI_ROLE_MENU_ITEM, "Ищу файлы записи…") &&
           std::chrono::steady_clock::now() - menu_opened < 60s)
        for (std::size_t i = 0; i < opened.size(); ++i)
            for (const auto& now : velmora.all("menu item", aimed[i]))
                if (!(now == opened[i])) moved.push_back(aimed[i]);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const auto settled = velmora.all("menu item", aimed[i]);
        ASSERT_EQ(settled.size(), 1u) << aimed[i] << velmora.everything();
        EXPECT_EQ(settled[0], opened[i]) << aimed[i] << " moved once the record's files came";
    }
    EXPECT_TRUE(moved.empty()) << moved.size() << " looks found «" << moved.front() << "» moved";
    EXPECT_TRUE(looking) << "the files came before the menu was seen: nothing was seen loading";
    std::printf("menu looked for the record's files %lld ms after it was seen\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - menu_opened)
                                               .count()));
    ASSERT_TRUE(velmora.click("menu item", "Удалить запись", 10s)) << velmora.everything();
    const auto confirm = velmora.element("push button", "Удалить", 10s);
    ASSERT_TRUE(confirm) << velmora.everything();
    const bool reading = velmora.shows("История ещё читается", 0s);
    const auto deleted =
            velmora.time_until([&] { guitest::X().click(confirm->x + confirm->w / 2, confirm->y + confirm->h / 2); },
                               [&] { return !row_shown(newest); }, 10s);
    ASSERT_TRUE(deleted) << velmora.everything();
    EXPECT_TRUE(velmora.shows("Запись удалена из истории", 30s)) << velmora.everything();

    // The rare word is spoken in one entry alone; typed into the field as a
    // user types, the rows of the first page stay until its answer. A letter
    // more finds nothing, and the last key, taking it back, finds the entry
    // again: that answer is timed, as it depends on the last key alone.
    const int found = kEntries / 3;
    const int shown_before = kEntries - 3;
    ASSERT_NE(found % 50, shown_before % 50);
    const auto answered = [&] { return row_shown(found) && !row_shown(shown_before); };
    ASSERT_TRUE(velmora.click("entry", "Поиск")) << velmora.everything();
    const std::string word = testsupport::kRareWord;
    const std::string last_letter = "р";
    ASSERT_EQ(word.substr(word.size() - last_letter.size()), last_letter);
    guitest::X().type_text(word.substr(0, word.size() - last_letter.size()), kKeyPause);
    bool emptied = false;
    const auto first = velmora.time_until([&] { guitest::X().type_text(last_letter, 0ms); },
                                          [&] {
                                              if (answered()) return true;
                                              emptied = emptied || !velmora.page_shows(ATSPI_ROLE_PUSH_BUTTON,
                                                                                       "Еженедельная встреча");
                                              return false;
                                          },
                                          30s);
    ASSERT_TRUE(first) << velmora.everything();
    EXPECT_FALSE(emptied) << "the list went empty before the answer came";
    guitest::X().type_text("х", 0ms);
    ASSERT_TRUE(velmora.shows("Ничего не найдено", 30s)) << velmora.everything();
    const auto searched = velmora.time_until([&] { guitest::X().type_text("\b", 0ms); }, answered, 30s);
    ASSERT_TRUE(searched) << velmora.everything();
    std::printf(
            "deleted row gone %s after «Удалить» (entries %s read); search's row shown %s after the word's last "
            "key, %s after a key that took a letter back\n",
            figure(*deleted).c_str(), reading ? "still being" : "all", figure(*first).c_str(),
            figure(*searched).c_str());
    EXPECT_LT(deleted->own(), kDeleteShown);
    EXPECT_LT(searched->own(), kSearchShown);
}

}  // namespace
