/*
 * Decides what follows when the process behind a window's page ends, and words the texts that go
 * with the decision. PageRecovery::on_end counts ends per window label and returns a RecoveryStep:
 * reload after a pause, show the message, or do nothing. The free functions turn the platform's
 * WebProcessEnd, and where needed that step, into a log line, a notice, an HTML page or a dialog
 * question, and share no state. Once on_end has asked for the message, that label stays given up
 * until forget is called.
 */
#include "shell/page_recovery.h"

#include <array>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using std::chrono::milliseconds;

// The pauses before the first, second and third reload of a streak; one
// more end gives up.
constexpr std::array<milliseconds, 3> kReloadPauses{milliseconds(0), milliseconds(1000), milliseconds(3000)};

// Returns a predicate that must read well after both «процесс страницы» and «процесс его
// страницы». Reasons without a case of their own read as a crash.
const char* ended_how(platform::WebProcessEndReason reason) {
    switch (reason) {
        case platform::WebProcessEndReason::MemoryLimit:
            return "превысил предел памяти и был остановлен";
        case platform::WebProcessEndReason::Ended:
            return "был остановлен";
        case platform::WebProcessEndReason::NotAnswering:
            return "перестал отвечать и был остановлен";
        default:
            return "аварийно завершился";
    }
}

std::string html_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string in_a_row(const RecoveryStep& step) { return std::to_string(step.ends_in_a_row) + "-й раз подряд"; }

constexpr const char* kGoesOn = "Обработка и запись продолжаются.";
constexpr const char* kRetryLabel = "Попробовать снова";
constexpr const char* kCloseLabel = "Закрыть окно";
constexpr const char* kStopLabel = "Остановить запись";

// Has no closing full stop, because both callers add one.
std::string cannot_show(const platform::WebProcessEnd& end, const RecoveryStep& step) {
    return "Окно «" + end.title + "» не удаётся показать: процесс его страницы " + ended_how(end.reason) + " " +
           in_a_row(step);
}

}  // namespace

RecoveryStep PageRecovery::on_end(const std::string& label, std::chrono::steady_clock::time_point now,
                                  std::chrono::milliseconds gap) {
    Streak& streak = streaks_[label];
    // A quiet stretch longer than the gap clears the count, but not once the message is shown.
    // With the default of 60 s, ends at 0 s and 61 s both count as the first, while ends at 0 s
    // and 60 s count as first and second.
    if (streak.ends > 0 && now - streak.last > gap && !streak.message_shown) streak.ends = 0;
    ++streak.ends;
    streak.last = now;
    RecoveryStep step;
    step.ends_in_a_row = streak.ends;
    if (streak.message_shown) {
        step.kind = RecoveryStep::Kind::Nothing;
    } else if (streak.ends > static_cast<int>(kReloadPauses.size())) {
        // With three pauses this is reached on the fourth end; a fifth gives Nothing, so the
        // message is asked for once.
        step.kind = RecoveryStep::Kind::ShowMessage;
        streak.message_shown = true;
    } else {
        // The count is 1 to 3 here, so the index stays in range; the kind keeps its default,
        // Reload.
        step.after = kReloadPauses[static_cast<std::size_t>(streak.ends - 1)];
    }
    return step;
}

// Erasing also drops message_shown, so the next end reloads at once; an unknown label changes
// nothing.
void PageRecovery::forget(const std::string& label) { streaks_.erase(label); }

std::string recovery_log_line(const platform::WebProcessEnd& end, const RecoveryStep& step) {
    std::string line = "окно " + end.label + ": процесс страницы " + ended_how(end.reason);
    switch (step.kind) {
        case RecoveryStep::Kind::Reload:
            line += " — загружаю страницу снова";
            if (step.after.count() > 0) line += " через " + std::to_string(step.after.count()) + " мс";
            break;
        case RecoveryStep::Kind::ShowMessage:
            line += " " + in_a_row(step) + " — страницу больше не загружаю, в окне сообщение";
            break;
        case RecoveryStep::Kind::Nothing:
            line += " (страница уже не загружается)";
            break;
    }
    return line;
}

std::string reload_notice(const platform::WebProcessEnd& end) {
    return "Окно «" + end.title + "» перезагружено: процесс его страницы " + ended_how(end.reason) +
           ". Обработка и запись не прерывались.";
}

std::string reload_notice_script(const std::string& notice) {
    const nlohmann::json told = {{"text", notice}};
    // Dumping as JSON quotes and escapes the text for the script; bytes that are not valid UTF-8
    // are replaced, where the default handler would throw.
    return "window.__VL_RELOADED = " + told.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

std::string given_up_page(const platform::WebProcessEnd& end, const RecoveryStep& step, bool recording) {
    const std::string ask = platform::kWindowAsk;
    const char* button =
            "style=\"display:inline-block;margin:0 12px 8px 0;padding:8px 16px;border-radius:8px;"
            "color:#e8eef0;background:#1c4a5a;text-decoration:none\"";
    const auto link = [&](const char* asked, const char* label) {
        return "<a role=\"button\" href=\"" + ask + asked + "\" " + button + ">" + label + "</a>";
    };
    // The title and the sentence that contains it are escaped, since the title is not fixed text;
    // the constants go in as they are.
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + html_text(end.title) +
           "</title></head><body style=\"margin:0;padding:24px;font:15px/1.5 sans-serif;color:#e8eef0;"
           "background:#0b1a1f\"><p>" +
           html_text(cannot_show(end, step)) + ".</p><p>" + kGoesOn + "</p><p>" +
           (recording ? link(kStopAsk, kStopLabel) : std::string()) + link(kRetryAsk, kRetryLabel) +
           link(kCloseAsk, kCloseLabel) + "</p></body></html>";
}

GivenUpQuestion given_up_question(const platform::WebProcessEnd& end, const RecoveryStep& step, bool recording) {
    // Retrying is the default: the last button.
    GivenUpQuestion question{{"Окно «" + end.title + "»", cannot_show(end, step) + ". " + kGoesOn, {kCloseLabel}},
                             {kCloseAsk}};
    // Buttons and asks grow in pairs so that their indexes keep matching: while recording the
    // order is close, stop, retry.
    if (recording) {
        question.message.buttons.push_back(kStopLabel);
        question.asks.push_back(kStopAsk);
    }
    question.message.buttons.push_back(kRetryLabel);
    question.asks.push_back(kRetryAsk);
    return question;
}

}  // namespace shell
