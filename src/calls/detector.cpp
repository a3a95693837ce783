#include "calls/detector.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "apps/display_name.h"
#include "calls/call_window.h"
#include "calls/recording_control.h"
#include "calls/rules.h"
#include "calls/sound_presence.h"
#include "config/config.h"
#include "events/events.h"
#include "lib/panic.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "onboarding/onboarding.h"

namespace calls {

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPeriod = 2s;
constexpr auto kStopAfterRelease = 12s;

bool detection_on(const config::Config& settings) {
    const auto* value = config::find(settings, "calls.enabled");
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    return value->is_number() && value->get<double>() >= 0.5;
}

std::set<std::string> watched_programs(const config::Config& settings) {
    std::set<std::string> watched;
    for (const auto& app : rules_from_config(settings))
        if (app.rule != CallRule::Off) watched.insert(app.exe);
    return watched;
}

// The running call recording's program, in the rules' name form.
std::optional<std::string> call_recording_program(Calls& calls) {
    std::lock_guard lock(calls.active_lock);
    if (!calls.active || !calls.active->is_call || calls.active->exe.empty()) return std::nullopt;
    return normalize_exe(calls.active->exe);
}

// While the sound server is gone no program can hold the microphone.
bool sound_server_gone(Calls& calls) {
    std::lock_guard lock(calls.active_lock);
    return calls.active && calls.active->sound && calls.active->sound->server_gone();
}

bool recording_active(Calls& calls) {
    std::lock_guard lock(calls.active_lock);
    return calls.active.has_value();
}

}  // namespace

Detector::Detector(Calls& calls, lib::App& app, ActivityProbe probe, CallStarter start)
    : calls_(calls), app_(app), probe_(std::move(probe)), start_(std::move(start)) {}

void Detector::pass(std::int64_t unix_now) {
    const config::Config settings = config::load();
    if (!detection_on(settings) || onboarding::is_first_run(settings)) return;
    PassInput input;
    input.watched = watched_programs(settings);
    input.activity = probe_();
    input.now = app_.clock().now();
    input.is_browser = [](const std::string& exe) { return call_detect::is_browser_exe(exe); };
    input.display_name = [](const std::string& exe) { return apps::display_name(exe); };
    input.sound_server_gone = sound_server_gone(calls_);
    const DetectorAction action = detector_pass(state_, input);
    {
        std::lock_guard lock(calls_.detected_lock);
        if (state_.current)
            calls_.detected = std::make_pair(state_.current->exe, state_.current->name);
        else
            calls_.detected.reset();
    }
    stopped_this_pass_.reset();
    watch_recording(input.now, input.sound_server_gone);
    if (const auto* announce = std::get_if<Announce>(&action))
        announce_call(calls_, app_, settings,
                      {announce->call.exe, announce->call.name, announce->started_at_launch, announce->pending_quiet},
                      unix_now, start_);
    else if (const auto* ended = std::get_if<CallEnded>(&action))
        end_call(ended->call);
}

// A call recording never outlives its program: whichever call is current, a
// recording whose program has let go of the microphone and the speakers for
// the end delay is stopped. The delay runs only while the sound server is
// there: after an outage the program has it whole to take them again.
void Detector::watch_recording(lib::Clock::time_point now, bool sound_server_gone) {
    const auto program = call_recording_program(calls_);
    if (!program || still_holding(state_, *program) || sound_server_gone) {
        released_.reset();
        return;
    }
    if (!released_ || released_->first != *program) released_ = std::make_pair(*program, now);
    if (now - released_->second < kStopAfterRelease) return;
    logs::info("созвон: " + *program + " отпустил микрофон — останавливаю запись");
    stop_call_recording(calls_, app_);
    stopped_this_pass_ = *program;
    released_.reset();
}

void Detector::end_call(const DetectedCall& call) {
    {
        std::lock_guard lock(calls_.asked_app_lock);
        calls_.asked_app.reset();
    }
    {
        std::lock_guard lock(calls_.dismissed_app_lock);
        calls_.dismissed_app.reset();
    }
    const auto program = call_recording_program(calls_);
    if (stopped_this_pass_ == call.exe) return;  // its recording has just been stopped
    if (program == call.exe) {
        if (still_holding(state_, call.exe)) {
            // A call also ends when its program let go of the microphone or
            // the speakers for a while, or when it was never heard at all:
            // the line names the one that happened.
            const auto heard = heard_ago(state_, call.exe);
            if (!heard)
                logs::info("созвон " + call.exe + ": собеседника не слышно, но программа держит звук — пишу дальше");
            else if (*heard <= kFarSideSilence)
                logs::info("созвон " + call.exe +
                           ": программа отпускала микрофон или вывод, но снова держит их — пишу дальше");
            else
                logs::info("созвон " + call.exe + ": собеседник молчит 2+ мин, но программа держит звук — пишу дальше");
        } else {
            logs::info("созвон " + call.exe + " кончился — останавливаю запись");
            stop_call_recording(calls_, app_);
        }
        return;
    }
    if (recording_active(calls_)) {
        logs::info("созвон " + call.exe + " кончился — идущую запись не трогаю, она не про него");
        return;
    }
    close_call_window(app_);
    events::emit("call:gone", nlohmann::json::object());
}

void spawn_detector(lib::App& app, CallStarter start) {
    lib::App* handle = &app;
    try {
        lib::spawn_thread("vl-call-detect", [handle, start = std::move(start)] {
            detector_loop(*handle, start);
        }).detach();
    } catch (const std::system_error&) {
        lib::panic("поток детектора созвонов");
    }
}

void detector_loop(lib::App& app, const CallStarter& start) {
    Calls& calls = lib::states().get<Calls>();
    Detector detector(calls, app, call_detect::active_call_apps, start);
    for (;;) {
        app.clock().sleep_for(kPassPeriod);
        detector.pass(static_cast<std::int64_t>(std::time(nullptr)));
    }
}

}  // namespace calls
