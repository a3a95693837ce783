#pragma once
// What a window does once the process that showed its page has ended
// (crashed, out of memory, stopped): the page loads again at once, then
// after growing pauses while it keeps ending; after a few ends in a row the
// window shows a plain message instead, so a page that takes its process
// down as it loads is not loaded again and again; the message offers to try
// again and to close the window. The work behind the pages (jobs,
// recordings) runs in the program itself and goes on meanwhile.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/message_dialog.h"
#include "platform/webview.h"

namespace shell {

// Ends this far apart are not in a row: the page stood that long.
inline constexpr std::chrono::seconds kStreakGap{60};
// The settings key that may set that time, in seconds.
inline constexpr const char* kStreakGapKey = "ui.page_streak_gap_s";
// What the message's links ask (after platform::kWindowAsk).
inline constexpr const char* kRetryAsk = "retry";
inline constexpr const char* kCloseAsk = "close";
inline constexpr const char* kStopAsk = "stop";

struct RecoveryStep {
    enum class Kind { Reload, ShowMessage, Nothing };
    Kind kind = Kind::Reload;
    std::chrono::milliseconds after{0};  // before the reload
    int ends_in_a_row = 0;
};

// One record per window label; event-loop thread only.
class PageRecovery {
public:
    // The process of the window's page ended at `now`; an end more than
    // `gap` after the one before begins a new streak.
    RecoveryStep on_end(const std::string& label, std::chrono::steady_clock::time_point now,
                        std::chrono::milliseconds gap = kStreakGap);
    // The window is gone, or the user loads its page again: its ends start afresh.
    void forget(const std::string& label);

private:
    struct Streak {
        int ends = 0;
        std::chrono::steady_clock::time_point last;
        bool message_shown = false;
    };
    std::map<std::string, Streak> streaks_;
};

// The warning for the log: the window's label, why its process ended, what follows.
std::string recovery_log_line(const platform::WebProcessEnd& end, const RecoveryStep& step);
// What the user is told once the window's page is back.
std::string reload_notice(const platform::WebProcessEnd& end);
// Hands the notice to the reloaded page before its own scripts run.
std::string reload_notice_script(const std::string& notice);
// The page shown in place of one that is no longer loaded, with a way to
// try again and a way to close the window (the window has no frame), and
// while something records, a way to stop it.
std::string given_up_page(const platform::WebProcessEnd& end, const RecoveryStep& step, bool recording);
// The same said in the shell's own message, when no page can be shown or the
// window is too small for one; `asks[i]` names what button i asks (kStopAsk,
// kRetryAsk, kCloseAsk).
struct GivenUpQuestion {
    platform::MessageDialog message;
    std::vector<std::string> asks;
};
GivenUpQuestion given_up_question(const platform::WebProcessEnd& end, const RecoveryStep& step, bool recording);

}  // namespace shell
