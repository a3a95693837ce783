#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/page_recovery.h"

namespace {

using namespace std::chrono_literals;
using Kind = shell::RecoveryStep::Kind;

// The steps a window takes as its page process ends at these seconds: the
// page comes back at once, then after longer pauses; the fourth end in a row
// shows the message, and nothing loads after that. A page that stayed up for
// a minute starts a new streak.
TEST(PageRecovery, ReloadsWithGrowingPausesThenShowsTheMessageOnce) {
    const struct {
        std::vector<int> ends_at;  // seconds
        Kind last;
        std::chrono::milliseconds after;
        int in_a_row;
    } cases[] = {
            {{0}, Kind::Reload, 0ms, 1},
            {{0, 2}, Kind::Reload, 1000ms, 2},
            {{0, 2, 5}, Kind::Reload, 3000ms, 3},
            {{0, 2, 5, 9}, Kind::ShowMessage, 0ms, 4},
            {{0, 2, 5, 9, 500}, Kind::Nothing, 0ms, 5},
            {{0, 2, 5, 70}, Kind::Reload, 0ms, 1},
            {{0, 59}, Kind::Reload, 1000ms, 2},
    };
    for (const auto& c : cases) {
        shell::PageRecovery recovery;
        const auto start = std::chrono::steady_clock::time_point{} + 1h;
        shell::RecoveryStep step;
        for (const int at : c.ends_at) step = recovery.on_end("main", start + std::chrono::seconds(at));
        EXPECT_EQ(step.kind, c.last) << ::testing::PrintToString(c.ends_at);
        EXPECT_EQ(step.after, c.after) << ::testing::PrintToString(c.ends_at);
        EXPECT_EQ(step.ends_in_a_row, c.in_a_row) << ::testing::PrintToString(c.ends_at);
    }
}

// A shorter gap, as the settings may give it, starts a new streak sooner;
// ends spaced wider than it never give up.
TEST(PageRecovery, EndsSpacedWiderThanTheGapNeverGiveUp) {
    shell::PageRecovery recovery;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (int end = 0; end < 8; ++end) {
        const auto step = recovery.on_end("main", start + std::chrono::seconds(4 * end), 3s);
        EXPECT_EQ(step.kind, Kind::Reload) << end;
        EXPECT_EQ(step.ends_in_a_row, 1) << end;
    }
    EXPECT_EQ(recovery.on_end("main", start + 30s, 3s).ends_in_a_row, 2);
}

// The message in the page's place links to trying again and to closing,
// and while something records, to stopping it; the shell's own message
// offers the same, retrying by default.
TEST(PageRecovery, TheMessageOffersToTryAgainToCloseAndToStopWhatRecords) {
    const platform::WebProcessEnd end{7, "main", "Velmora <1>", platform::WebProcessEndReason::Crashed};
    shell::RecoveryStep step;
    step.kind = Kind::ShowMessage;
    step.ends_in_a_row = 4;
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording);
        const std::string page = shell::given_up_page(end, step, recording);
        EXPECT_NE(page.find("Окно «Velmora &lt;1&gt;» не удаётся показать: процесс его страницы аварийно завершился "
                            "4-й раз подряд."),
                  std::string::npos);
        EXPECT_NE(page.find("href=\"vl-window:retry\""), std::string::npos);
        EXPECT_NE(page.find(">Попробовать снова<"), std::string::npos);
        EXPECT_NE(page.find("href=\"vl-window:close\""), std::string::npos);
        EXPECT_NE(page.find(">Закрыть окно<"), std::string::npos);
        EXPECT_EQ(page.find("href=\"vl-window:stop\"") != std::string::npos, recording);
        EXPECT_EQ(page.find(">Остановить запись<") != std::string::npos, recording);

        const auto question = shell::given_up_question(end, step, recording);
        const std::vector<std::string> buttons =
                recording ? std::vector<std::string>{"Закрыть окно", "Остановить запись", "Попробовать снова"}
                          : std::vector<std::string>{"Закрыть окно", "Попробовать снова"};
        const std::vector<std::string> asks = recording ? std::vector<std::string>{"close", "stop", "retry"}
                                                        : std::vector<std::string>{"close", "retry"};
        EXPECT_EQ(question.message.buttons, buttons);
        EXPECT_EQ(question.asks, asks);
        EXPECT_EQ(question.message.title, "Окно «Velmora <1>»");
    }
}

// A page that stopped answering and was ended for it says so.
TEST(PageRecovery, APageEndedForNotAnsweringIsToldSo) {
    const platform::WebProcessEnd end{7, "call", "Созвон", platform::WebProcessEndReason::NotAnswering};
    shell::RecoveryStep step;
    EXPECT_EQ(shell::recovery_log_line(end, step),
              "окно call: процесс страницы перестал отвечать и был остановлен — загружаю страницу снова");
    EXPECT_EQ(shell::reload_notice(end),
              "Окно «Созвон» перезагружено: процесс его страницы перестал отвечать и был "
              "остановлен. Обработка и запись не прерывались.");
}

// Each window keeps its own streak, and a window built again under a label
// starts afresh.
TEST(PageRecovery, StreaksBelongToOneWindow) {
    shell::PageRecovery recovery;
    const auto at = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < 4; ++i) (void)recovery.on_end("main", at);
    EXPECT_EQ(recovery.on_end("capture", at).kind, Kind::Reload);
    EXPECT_EQ(recovery.on_end("main", at).kind, Kind::Nothing);
    recovery.forget("main");
    const auto fresh = recovery.on_end("main", at);
    EXPECT_EQ(fresh.kind, Kind::Reload);
    EXPECT_EQ(fresh.ends_in_a_row, 1);
}

}  // namespace
