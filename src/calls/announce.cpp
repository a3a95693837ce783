/*
 * Turns a detected call into a question, an automatic recording or nothing. announce_call first
 * leaves if a recording is active, then if the program is snoozed; after that choose weighs the
 * rule against the dismissed and already asked programs kept in Calls. A start that fails ends in
 * the same prompt as a plain question.
 */
#include "calls/announce.h"

#include <ctime>

#include "calls/call_window.h"
#include "calls/recording_control.h"
#include "calls/rules.h"
#include "events/events.h"
#include "logs/log.h"

namespace calls {

namespace {

enum class Outcome { Nothing, Ask, RecordAudio, RecordVideo };

// Gives an empty string when conversion fails. localtime_r fills the caller's struct, while
// localtime would share one buffer between threads.
std::string local_hh_mm(std::int64_t unix_time) {
    const auto t = static_cast<std::time_t>(unix_time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char text[8];
    return std::strftime(text, sizeof text, "%H:%M", &local) ? std::string(text) : std::string();
}

// A late call with an automatic rule falls through to the question: with Audio and pending_quiet
// the first announcement gives Ask, a repeat gives Nothing, and once pending_quiet is false the
// answer is RecordAudio. Comparing and setting asked_app under one lock keeps two callers from
// both asking.
Outcome choose(Calls& calls, CallRule rule, const FoundCall& call, const std::optional<std::string>& dismissed) {
    if (rule == CallRule::Off || dismissed == call.exe) return Outcome::Nothing;
    const bool late = call.started_at_launch || call.pending_quiet;
    if (rule == CallRule::Audio && !late) return Outcome::RecordAudio;
    if (rule == CallRule::Video && !late) return Outcome::RecordVideo;
    std::lock_guard lock(calls.asked_app_lock);
    if (calls.asked_app == call.exe) return Outcome::Nothing;
    calls.asked_app = call.exe;
    return Outcome::Ask;
}

void prompt(lib::App& app, const FoundCall& call, const std::string& error) {
    nlohmann::json payload{{"app", call.name}, {"exe", call.exe}, {"ask", true}};
    // A plain question carries no "error" key at all, rather than an empty one.
    if (!error.empty()) payload["error"] = error;
    events::emit("call:detected", payload);
    open_call_prompt(app);
}

}  // namespace

void announce_call(Calls& calls, lib::App& app, const config::Config& settings, const FoundCall& call,
                   std::int64_t unix_now, const CallStarter& start) {
    {
        std::lock_guard lock(calls.active_lock);
        if (calls.active) return;
    }
    const CallRule rule = rule_for_exe(settings, call.exe);
    logs::info("созвон обнаружен: " + call.name + " (" + call.exe + "), правило «" + std::string(rule_name(rule)) +
               "»");
    // Checked before the rule is applied, so a pause also holds back automatic recording.
    if (const auto until = snoozed_until(settings, call.exe, unix_now)) {
        logs::info("созвон " + call.name + ": пауза до " + local_hh_mm(*until) + " — не спрашиваю и не пишу");
        return;
    }
    if (rule == CallRule::Audio || rule == CallRule::Video) {
        if (call.started_at_launch)
            logs::info("созвон " + call.name + " шёл уже при запуске программы — спрашиваю, а не пишу молча");
        else if (call.pending_quiet)
            logs::info("созвон " + call.name + " пока молчит — спрашиваю; зазвучит — начну по правилу");
    }
    std::optional<std::string> dismissed;
    {
        std::lock_guard lock(calls.dismissed_app_lock);
        // Copied out so that choose, which takes asked_app_lock, never runs with this lock held.
        dismissed = calls.dismissed_app;
    }
    const Outcome outcome = choose(calls, rule, call, dismissed);
    switch (outcome) {
        case Outcome::Ask:
            return prompt(app, call, {});
        case Outcome::RecordAudio:
        case Outcome::RecordVideo: {
            const auto started = start(call.name, call.exe, outcome == Outcome::RecordVideo);
            if (started) return;
            logs::error("созвон: автозапись не стартовала: " + started.error());
            {
                // choose notes the program only when it answers Ask, so the question that follows
                // a failed start is noted here.
                std::lock_guard lock(calls.asked_app_lock);
                calls.asked_app = call.exe;
            }
            return prompt(app, call, started.error());
        }
        case Outcome::Nothing:
            if (rule != CallRule::Off)
                logs::info("созвон " + call.name + ": уже спросили или ответили «Не писать» — не пишу");
            return;
    }
}

}  // namespace calls
