#include "app/shortcuts.h"

#include <chrono>

#include "calls/calls.h"
#include "calls/recording_control.h"
#include "capture/panel.h"
#include "dictation/dictation.h"
#include "dictation/run.h"
#include "dictation/state_event.h"
#include "hotkeys/actions.h"
#include "hotkeys/hotkey_state.h"
#include "lib/app.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "screenrec/starting.h"

namespace app {
namespace {

using hotkeys::HotkeyMode;

constexpr auto kTapLimit = std::chrono::nanoseconds(350'000'000);

void on_dictate_press(lib::App& app, dictation::Dictation& d) {
    std::optional<dictation::ActiveRun> reserved;
    {
        std::lock_guard lock(d.active_lock);
        if (d.active && (d.active->starting || d.running->load())) {
            // A latched run stops on the next press; an unlatched one is still
            // held (or the press repeats).
            if (d.active->latched->load()) {
                d.active->stop->store(true);
                d.active.reset();
            }
            return;
        }
        d.active.reset();
        dictation::ActiveRun run;
        run.starting = true;
        run.started = app.clock().now();
        d.active = run;
        reserved = run;
    }
    // The slot is reserved: a release, a stop or the next press acts on the
    // handle while the microphone opens, without waiting for it.
    const auto started = dictation::start(d, false, *reserved);
    dictation::settle(d, *reserved, started.ok(), app.clock().now());
    if (!started) {
        logs::error("диктовка не стартовала: " + started.error());
        dictation::emit_state(dictation::Phase::Failed, "", "", started.error(), std::nullopt);
    }
}

void on_dictate_release(lib::App& app, dictation::Dictation& d) {
    std::lock_guard lock(d.active_lock);
    if (!d.active) return;
    const auto mode = hotkeys::current_mode();
    bool stop = mode == HotkeyMode::Hold;
    if (mode == HotkeyMode::Hybrid) {
        const auto held = app.clock().now() - d.active->started;
        stop = held >= kTapLimit;
    }
    if (stop) {
        d.active->stop->store(true);
        d.active.reset();
    } else {
        d.active->latched->store(true);
    }
}

}  // namespace

void on_dictate_key(lib::App& app, platform::KeyEvent event) {
    auto& d = lib::states().get<dictation::Dictation>();
    if (event == platform::KeyEvent::Pressed)
        on_dictate_press(app, d);
    else
        on_dictate_release(app, d);
}

void run_recording_action(lib::App& app, int index) {
    auto& calls = lib::states().get<calls::Calls>();
    auto& hooks = lib::app_hooks();
    switch (index) {
        case 1:
            if (calls.is_recording()) {
                (void)calls::stop_call_recording(calls, app);
            } else if (!screenrec::is_starting.load()) {
                capture::close_pick_windows(app);
                capture::open_panel(app);
            }
            return;
        case 2:
            if (hooks.record_call) hooks.record_call(app);
            return;
        case 3:
            if (calls.is_recording() && hooks.toggle_pause) hooks.toggle_pause(app);
            return;
        case 4:
            (void)calls::stop_call_recording(calls, app);
            return;
        default:
            return;
    }
}

}  // namespace app
