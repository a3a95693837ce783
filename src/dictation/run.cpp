/*
 * Starts dictation runs and hands each to a detached session thread. The slot, guarded by
 * active_lock, admits one start at a time: reserve fills it, start opens the microphone without
 * the lock, and settle confirms or clears the entry. The generation counter tells overlapping runs
 * apart, so an older run that ends late leaves the `running` flag to the newer one.
 */
#include "dictation/run.h"

#include <chrono>
#include <thread>

#include "audio_in/capture.h"
#include "audio_in/dictation_feed.h"
#include "config/config.h"
#include "dictation/run_settings.h"
#include "dictation/session_loop.h"
#include "dictation/state_event.h"
#include "lib/threads.h"
#include "lib/app.h"
#include "lib/app_hooks.h"
#include "logs/log.h"
#include "platform/desktop_input.h"
#include "sounds/sounds.h"

namespace dictation {
namespace {

using namespace std::chrono_literals;

std::optional<TargetWindow> focused_target() {
    const auto window = platform::active_window();
    if (!window) return std::nullopt;
    return TargetWindow{platform::process_exe(window->pid), window->id};
}

// Gives the earlier run up to 600 ms and then goes on regardless; the generation number covers an
// overlap that lasts longer.
void wait_previous_run(const std::atomic<bool>& running) {
    const auto began = std::chrono::steady_clock::now();
    while (running.load() && std::chrono::steady_clock::now() - began < 600ms) std::this_thread::sleep_for(20ms);
}

void play_cue(sounds::Cue cue) {
    if (config::get_f64(config::load(), "sounds.enabled", 1) >= 0.5) sounds::play(cue);
}

// Everything the session thread owns for its life.
struct Session {
    // The session loop works on references to these members, so the thread's shared pointer must
    // keep the Session alive until the loop returns.
    std::shared_ptr<live_asr::LiveAsr> live;
    std::shared_ptr<audio_in::DictationChannel> samples;
    std::optional<TargetWindow> target;
    audio_in::Capture capture;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    // The generation this run was given; it owns `running` while the shared counter still equals
    // it.
    std::uint64_t id = 0;
    RunSettings settings;
};

void session_thread(Session& s) {
    (void)session_loop(*s.live, *s.samples, *s.stop, s.settings, s.target);
    const auto stopped = s.capture.stop();
    // A newer run owns the flag and its cue; this one ends silently.
    if (s.generation->load() == s.id) {
        // Were run 4 started while run 3 was ending, the counter would read 4, and run 3 would
        // leave the flag set.
        s.running->store(false);
        play_cue(sounds::Cue::Stop);
    }
    if (!stopped) logs::warn("диктовка: захват завершился с ошибкой: " + stopped.error());
}

}  // namespace

lib::Status start(Dictation& dictation, bool in_app, const ActiveRun& run) {
    const auto settings = RunSettings::from(config::load(), in_app);
    // Read before the waiting and the microphone start, so a focus change during them, or the orb
    // appearing, does not alter the target.
    const auto target = in_app ? std::nullopt : focused_target();
    wait_previous_run(*dictation.running);

    auto samples = std::make_shared<audio_in::DictationChannel>();
    // 16000 Hz mono is what the session loop's sample arithmetic and the level meter's bins
    // assume.
    auto capture = audio_in::start_capture({audio_in::SourceKind::Mic}, {16000, 1, false}, std::nullopt,
                                           audio_in::dictation_feed(samples));
    if (!capture) return lib::fail(capture.error());
    // The run counts only from here: a start that failed above leaves the
    // finishing run the owner of `running`.
    const auto id = dictation.generation->fetch_add(1) + 1;
    // Set before settle clears `starting`, so reserve sees no gap in which the slot looks free.
    dictation.running->store(true);
    play_cue(sounds::Cue::Start);
    if (!in_app)
        if (lib::App* app = lib::installed_app())
            if (const auto& show_orb = lib::app_hooks().show_dictation_orb) show_orb(*app);
    // Sent before the thread exists, so it precedes the states the session sends.
    emit_state(Phase::Listening, "", "", "", target);

    auto session = std::make_shared<Session>(Session{dictation.live, samples, target, std::move(capture).value(),
                                                     run.stop, dictation.running, dictation.generation, id, settings});
    try {
        lib::spawn_thread("vl-dictation", [session] { session_thread(*session); }).detach();
    } catch (const std::system_error& e) {
        (void)session->capture.stop();
        // Clears the flag only while this run is still the newest; the generation number stays
        // used up.
        if (dictation.generation->load() == id) dictation.running->store(false);
        return lib::fail(std::string(e.what()));
    }
    return {};
}

std::optional<ActiveRun> reserve(Dictation& dictation, bool latched) {
    std::lock_guard lock(dictation.active_lock);
    // An entry that is neither starting nor running is a finished run and is overwritten below.
    if (dictation.active && (dictation.active->starting || dictation.running->load())) return std::nullopt;
    ActiveRun run;
    run.starting = true;
    run.latched->store(latched);
    // The slot gets a copy that shares the stop flag with the caller's handle; settle recognises
    // the run by that pointer.
    dictation.active = run;
    return run;
}

void settle(Dictation& dictation, const ActiveRun& run, bool started, std::chrono::steady_clock::time_point opened) {
    std::lock_guard lock(dictation.active_lock);
    // An empty slot or another stop pointer means this handle was taken out during the start, so
    // the slot is left alone.
    if (!dictation.active || dictation.active->stop != run.stop) return;
    if (!started) {
        dictation.active.reset();
        return;
    }
    dictation.active->starting = false;
    // The press length counts from the open microphone, so a release that
    // waited for a slow start is still a tap.
    dictation.active->started = opened;
}

lib::Status start_in_app(Dictation& dictation) {
    // A shortcut without the lock; reserve makes the binding check. Either way, a second start
    // counts as success, not as an error.
    if (dictation.running->load()) return {};
    if (config::get_f64(config::load(), "dictation.enabled", 0) < 0.5)
        return lib::fail("Диктовка выключена — включите её в настройках");
    const auto run = reserve(dictation, true);
    if (!run) return {};
    const auto started = start(dictation, true, *run);
    settle(dictation, *run, started.ok(), std::chrono::steady_clock::now());
    return started;
}

}  // namespace dictation
