/*
 * Runs the start of a screen, window or region recording from the request to the engine: target
 * checks, the optional countdown with its pill, then the session start. The countdown blocks the
 * thread that calls start, while the pill's page follows it through events and countdown_payload.
 * is_starting admits one countdown at a time, and g_countdown describes it for as long as it runs.
 * The pill's claim is taken before the pill is moved and settled by end_countdown, unless a
 * started recording has taken it first.
 */
#include "screenrec/start.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>

#include "apps/display_name.h"
#include "busy/busy.h"
#include "calls/call_window.h"
#include "calls/calls.h"
#include "events/events.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "overlay/keeper.h"
#include "overlay/placement.h"
#include "overlay/window.h"
#include "platform/process.h"
#include "platform/screens.h"
#include "recwin/view.h"
#include "regionframe/frame.h"
#include "capture/recording_prefs.h"
#include "config/config.h"
#include "lib/text.h"
#include "screenrec/camera/standby.h"
#include "screenrec/camera/standby_control.h"
#include "screenrec/countdown.h"
#include "screenrec/early_video.h"
#include "screenrec/video_state.h"
#include "recwin/quality.h"
#include "screenrec/session_start.h"
#include "screenrec/starting.h"
#include "overlay/call_pill.h"

namespace screenrec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// countdown_payload sends this length as a literal 3000, so the two must change together.
constexpr auto kCountdown = 3000ms;

struct CountdownState {
    std::string title;
    Clock::time_point deadline;
    bool region = false;
};
std::mutex g_countdown_lock;
// Set only while a countdown runs; countdown_payload answers null without it.
std::optional<CountdownState> g_countdown;

bool recording_active() { return busy::recording(); }

// Counts the start for the camera preview and the tray, on every way out; a
// start that ended without a recording lets the standby camera go.
struct StartCount {
    lib::App& app;
    explicit StartCount(lib::App& owner) : app(owner) { starts_running.fetch_add(1); }
    ~StartCount() {
        starts_running.fetch_sub(1);
        // A start refused because another one is counting down must not switch off the camera that
        // one relies on, hence the is_starting test.
        if (!is_starting.load() && !recording_active()) campreview::standby_off(app);
    }
};

// Probes the camera during the countdown, so that its first segment finds the
// modes cached.
void warm_camera() {
    const auto settings = config::load();
    if (!capture::recording_prefs(settings).camera) return;
    const std::string device = text::trim(config::get_str(settings, "recording.camera_device").value_or(""));
    try {
        // The thread is detached and outlives this call, so it gets its own copy of the device
        // name.
        lib::spawn_thread("vl-camera-warm", [device] { camera::warm_up(device); }).detach();
    } catch (const std::system_error&) {
        // The first segment probes the camera itself.
    }
}

// What the pill does when the countdown is over: go back where it was when it
// was showing, else close. A pill already claimed (a prompt waiting) keeps
// its claim.
void claim_pill(lib::App& app) {
    // The pill is closed afterwards unless it is visible now and its bounds can be read.
    std::optional<calls::PillPending> claim = calls::PillCountdownOnly{};
    if (app.has_window("call") && app.window_visible("call").value_or(false))
        if (const auto bounds = app.window_bounds("call")) claim = calls::PillKeepAt{*bounds};
    auto& pending = calls::pill_pending();
    // Taken only after the window queries, so the lock is not held across calls into the window
    // layer.
    std::lock_guard lock(pending.lock);
    if (!pending.value) pending.value = claim;
}

enum class CountdownEnd { Complete, Cancelled };

// Polls Escape and the cancel flag about every 15 ms. Escape cancels only on a press seen after a
// poll that found it up: held from the start it does nothing, released it arms was_up, pressed
// again it cancels. A key state that cannot be read counts as up.
CountdownEnd run_countdown(Clock::time_point deadline) {
    bool was_up = false;  // a key held from the start must be let go first
    while (!countdown_cancel.load()) {
        const bool down = platform::x_escape_down().value_or(false);
        // Tested before the deadline, so a press seen in the last pass still cancels.
        if (down && was_up) return CountdownEnd::Cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return CountdownEnd::Complete;
        // Sleeping no longer than the time left keeps the last pass from running a whole step past
        // the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, 15ms));
        was_up = !down;
    }
    return CountdownEnd::Cancelled;
}

lib::Status failed(lib::App& app, const std::string& text) {
    logs::error("запись экрана не началась: " + text);
    recwin::report_start_error(app, text);
    return lib::fail(text);
}

regionframe::RegionState framed(const RegionTarget& r) { return {1, r.x, r.y, r.w, r.h}; }

RegionTarget region_of(const calls::CaptureTarget& target) {
    const auto& r = target.region;
    // A negative size becomes 0 before the cast; -5 would otherwise turn into 4294967291.
    return {r.x, r.y, static_cast<std::uint32_t>(std::max(r.w, 0)), static_cast<std::uint32_t>(std::max(r.h, 0))};
}

// Repeats the target checks, because a window can close or a monitor go away during the countdown.
SessionOutcome start_checked(lib::App& app, const calls::CaptureTarget& target) {
    auto checked = check_window_target(target);
    if (!checked) return {SessionOutcome::Kind::Failed, Volume::Recordings, checked.error()};
    if (target.kind == calls::CaptureTarget::Kind::Region) {
        const auto placed = region_monitor(region_of(target));
        if (!placed) return {SessionOutcome::Kind::Failed, Volume::Recordings, placed.error()};
        // The region is published before the session starts, and the frame window follows only
        // once it has started; any other outcome closes the frame.
        regionframe::set_state(framed(*placed));
        auto outcome = start_session(app, region_recording(placed->x, placed->y, placed->w, placed->h), checked->label,
                                     "", false);
        if (outcome.kind == SessionOutcome::Kind::Started)
            regionframe::create_frame_window(app, framed(*placed), false);
        else
            regionframe::close(app);
        return outcome;
    }
    return start_session(app, target, checked->label, checked->program, false);
}

// All refusals about the target come before the recording window is hidden, so a refused start
// leaves it on screen.
lib::Status start_counted(lib::App& app, const calls::CaptureTarget& target) {
    if (recording_active()) {
        recwin::report_start_error(app, "запись уже идёт");
        return lib::fail("запись уже идёт");
    }
    // Only an early way out; the exchange further down is what settles a race between two starts.
    if (is_starting.load()) return lib::fail("запись уже начинается");
    const auto checked = check_window_target(target);
    if (!checked) return failed(app, checked.error());
    const bool region = target.kind == calls::CaptureTarget::Kind::Region;
    std::optional<RegionTarget> placed;
    if (region) {
        auto checked_region = region_monitor(region_of(target));
        if (!checked_region) return failed(app, checked_region.error());
        placed = *checked_region;
    }
    recwin::hide_rec_window(app);
    warm_camera();

    if (capture::recording_prefs(config::load()).countdown) {
        // Two threads can both pass the earlier load, but only one gets false here. It must stay
        // ahead of the writes to the shared countdown state.
        if (is_starting.exchange(true)) return lib::fail("запись уже начинается");
        // Clears a cancel left from an earlier countdown, which would end this one in its first
        // pass.
        countdown_cancel.store(false);
        // Fixed before the windows are set up, so their setup uses up countdown time instead of
        // adding to it.
        const auto deadline = Clock::now() + kCountdown;
        {
            std::lock_guard lock(g_countdown_lock);
            g_countdown = CountdownState{checked->label, deadline, region};
        }
        // The picture is filming by the countdown's end, from that end on:
        // ffmpeg's start no longer costs the video its first second.
        const auto recorded = placed ? region_recording(placed->x, placed->y, placed->w, placed->h) : target;
        // The early capture is handed over only for an equal target, so a region goes in as the
        // placed rectangle, the same form start_checked passes to the session.
        if (const auto early = segment_target(recorded))
            start_early_video(*early, recwin::quality_preset(config::load()), deadline);
        if (placed) regionframe::create_frame_window(app, framed(*placed), true);
        const auto payload = countdown_payload();
        // Must come before place_window: the claim stores where the pill stood, and that call
        // moves it.
        claim_pill(app);
        regionframe::set_state(placed ? std::optional(framed(*placed)) : std::nullopt);
        // A pill still up from before goes beside this target first: the
        // countdown never shows where the last pill stood.
        const auto [width, height] = calls::call_window_size(calls::CallWindowLayout::Collapsed);
        overlay::place_window(app, "call", width, height, static_cast<std::uint8_t>(overlay::Placement::BesideRegion));
        events::emit_to("call", "countdown:start", payload);
        // The pill shows the countdown and its cancel button; the page can
        // also ask the status for the payload it may have missed.
        overlay::ensure_window(app, "call", "call.html", "Созвон", width, height,
                               static_cast<std::uint8_t>(overlay::Placement::BesideRegion));
        const auto ended = run_countdown(deadline);
        {
            std::lock_guard lock(g_countdown_lock);
            g_countdown.reset();
        }
        // Cleared on both endings; left set, it would refuse every later start and keep StartCount
        // from letting the standby camera go.
        is_starting.store(false);
        if (ended == CountdownEnd::Cancelled) {
            drop_early_video();
            logs::info("запись: отсчёт отменён — запись не начата");
            if (region) regionframe::close(app);
            end_countdown(app);
            recwin::restore_main_window(app);
            return lib::fail("запись отменена");
        }
        logs::info("запись: отсчёт закончен");
    }

    // Gets the target as requested, not the placed rectangle, so a region is fitted to the
    // monitors present now.
    const auto outcome = start_checked(app, target);
    // A recording that did not start leaves no capture filming.
    if (outcome.kind != SessionOutcome::Kind::Started) drop_early_video();
    // Needed on failures too, so that the pill does not stay up showing a countdown that is over.
    end_countdown(app);
    switch (outcome.kind) {
        case SessionOutcome::Kind::LowDisk:
            logs::warn(std::string("запись экрана: мало места (") + volume_text(outcome.volume) + ") — не начинаю");
            recwin::low_disk_view(app, "start", std::nullopt, outcome.volume);
            return lib::fail("мало места на диске");
        case SessionOutcome::Kind::Started:
            // The main window stays minimized during the recording, and a later
            // restore_main_window will not bring it up for this start.
            main_minimized.store(false);
            recwin::hide_rec_window(app);
            return {};
        case SessionOutcome::Kind::Failed:
            break;
    }
    return failed(app, outcome.text);
}

}  // namespace

// A given monitor must still exist and is never swapped for another. Without one the primary is
// taken, or the lowest adapter and output when none is marked primary.
lib::Result<std::uint32_t> check_monitor_present(std::optional<std::uint32_t> monitor) {
    const auto outputs = dxgi_outputs();
    if (monitor) {
        for (const auto& o : outputs)
            if (o.index == *monitor) return o.index;
        return lib::fail("Этого экрана больше нет. Выберите экран заново.");
    }
    for (const auto& o : outputs)
        if (o.primary) return o.index;
    if (outputs.empty()) return lib::fail("не найден подключённый экран");
    // min_element has something to point at because an empty list has returned above.
    return std::min_element(outputs.begin(), outputs.end(),
                            [](const DxgiOutput& a, const DxgiOutput& b) {
                                return std::tie(a.adapter, a.output) < std::tie(b.adapter, b.output);
                            })
            ->index;
}

// Gives the label and program name for a recording of this target. Screens and regions get fixed
// labels and no program; a window is looked up afresh on each call.
lib::Result<TargetLabel> check_window_target(const calls::CaptureTarget& window) {
    using Kind = calls::CaptureTarget::Kind;
    if (window.kind == Kind::Audio) return lib::fail("не тот режим");
    if (window.kind == Kind::Screen) return TargetLabel{"Экран", ""};
    if (window.kind == Kind::Region) return TargetLabel{"Область", ""};
    const auto owner = platform::x_window_pid(window.window);
    const bool shown = platform::x_window_exists(window.window) && !platform::x_window_hidden(window.window);
    // The owner must still match because X can give a closed window's number to another program.
    // An unknown owner fails the comparison too, and this process's own windows are refused.
    if (!shown || owner != window.pid || window.pid == static_cast<std::uint32_t>(::getpid()))
        return lib::fail("Этого окна уже нет. Выберите окно заново.");
    const auto exe = platform::process_exe_name(window.pid);
    if (!exe) return lib::fail("Не удалось узнать программу этого окна.");
    return TargetLabel{apps::display_name(*exe), *exe};
}

lib::Result<RegionTarget> region_monitor(const RegionTarget& region) {
    const auto outputs = dxgi_outputs();
    if (outputs.empty()) return lib::fail("не найден подключённый экран");
    const auto placed = monitor_for_rect(outputs, region.x, region.y, region.w, region.h);
    if (!placed) return lib::fail(region_failure(outputs, region));
    // The placed rectangle is relative to its monitor, so the origin is added back: x = 100 on a
    // monitor starting at 1920 becomes 2020.
    return RegionTarget{placed->output.x + placed->x, placed->output.y + placed->y, placed->w, placed->h};
}

nlohmann::json countdown_payload() {
    std::lock_guard lock(g_countdown_lock);
    if (!g_countdown) return nullptr;
    // Past the deadline the time left is 0, not negative.
    const auto left = std::max(g_countdown->deadline - Clock::now(), Clock::duration::zero());
    return {{"left_ms", std::chrono::duration_cast<std::chrono::milliseconds>(left).count()},
            {"total_ms", 3000},
            {"title", g_countdown->title},
            {"region", g_countdown->region}};
}

lib::Status start(lib::App& app, const calls::CaptureTarget& target) {
    // Needs its name: an unnamed object would be destroyed at once and the start would not be
    // counted while it runs.
    StartCount counted(app);
    return start_counted(app, target);
}

// Shows a missing monitor itself; start reports its own failures, so its result can be dropped.
void start_or_report(lib::App& app, std::optional<std::uint32_t> monitor) {
    const auto present = check_monitor_present(monitor);
    if (!present) {
        logs::error("запись экрана не началась: " + present.error());
        recwin::report_start_error(app, present.error());
        return;
    }
    (void)start(app, monitor_recording(*present));
}

void request_screen_start(lib::App& app, std::optional<std::uint32_t> monitor) {
    if (recording_active()) {
        recwin::report_start_error(app, "запись уже идёт");
        return;
    }
    // Asked before the main window is put away, so a repeated request changes nothing on screen.
    if (is_starting.load()) return;
    if (app.has_window("main")) recwin::put_main_window_away(app);
    // The start blocks through the countdown, so it gets a thread of its own. That thread holds
    // app by reference, so app must outlive it. A recording that begins during the delay is caught
    // by the checks in start_counted.
    lib::spawn_thread("", [&app, monitor] {
        std::this_thread::sleep_for(400ms);
        start_or_report(app, monitor);
    }).detach();
}

void end_countdown(lib::App& app) {
    std::optional<calls::PillPending> pending;
    {
        auto& slot = calls::pill_pending();
        std::lock_guard lock(slot.lock);
        // Takes the claim and empties the slot in one step under the lock, so a second call finds
        // nothing to do; the window work below runs unlocked.
        pending.swap(slot.value);
    }
    // A recording that started has taken the pill over already.
    if (!pending) return;
    regionframe::set_state(std::nullopt);
    const bool close = std::holds_alternative<calls::PillCountdownOnly>(*pending);
    events::emit_to("call", "countdown:end", {{"keep", !close}});
    if (close) {
        calls::close_call_window(app);
    } else if (const auto* keep = std::get_if<calls::PillKeepAt>(&*pending)) {
        // The pill may have been closed during the countdown, and then there is nothing to move
        // back.
        if (app.has_window("call")) {
            (void)overlay::set_call_bounds(app, keep->bounds);
            overlay::keep_on_top(app, "call");
        }
    } else {
        // std::get throws on any other alternative, so a new kind of claim needs its own branch
        // before this one.
        const auto open = std::get<calls::PillOpenWith>(*pending);
        const auto [width, height] = calls::call_window_size(calls::CallWindowLayout::Card);
        overlay::ensure_window(app, "call", "call.html", "Созвон", width, height, open.view);
    }
}

}  // namespace screenrec

namespace recwin {

void put_main_window_away(lib::App& app) {
    // Only a window the user sees is put away, and only that one comes back on a cancel.
    const bool shown = app.window_visible(lib::kMainWindowLabel).value_or(false) &&
                       !app.window_minimized(lib::kMainWindowLabel).value_or(false);
    if (shown) app.minimize_window(lib::kMainWindowLabel);
    // Stored also when nothing was minimized, which clears the mark of an earlier start.
    screenrec::main_minimized.store(shown, std::memory_order_release);
}

void restore_main_window(lib::App& app) {
    // The exchange clears the mark as it reads it, so one minimizing is undone at most once.
    if (screenrec::main_minimized.exchange(false) && app.has_window("main")) app.unminimize_window("main");
}

}  // namespace recwin
