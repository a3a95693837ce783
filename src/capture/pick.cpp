/*
 * Runs a pick from opening to recording: start_pick lays a window over each monitor, a detached
 * thread follows the mouse and Esc, and a click turns what lies under the mouse into a recording.
 * These paths meet in pick_state(), read and written under pick_lock(). Each opening stores a new
 * generation there, and the hover thread ends once the record holds another one or no targets.
 * Closing takes the record out first and hides the windows afterwards, without the lock.
 */
#include "capture/pick.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "apps/display_name.h"
#include "capture/panel.h"
#include "capture/pick_hit.h"
#include "capture/pick_state.h"
#include "capture/region_start.h"
#include "capture/window_state.h"
#include "events/events.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "overlay/monitors.h"
#include "platform/process.h"
#include "platform/screens.h"
#include "screenrec/outputs.h"
#include "screenrec/session_start.h"
#include "screenrec/start.h"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Must match the literal in pick_targets: the cleanup in show_pick_windows finds leftover windows
// by this prefix and a number.
constexpr const char* kPickPrefix = "capture-pick-";

// Built hidden and without a position; show_pick_windows places the window before showing it. The
// title is also how window_candidates recognises these windows, so another title here would make
// them block everything beneath them.
lib::WindowSpec pick_spec(const PickTarget& target) {
    lib::WindowSpec pick;
    pick.label = target.label;
    pick.url = "pick.html";
    pick.title = kPickTitle;
    pick.width = static_cast<int>(target.w);
    pick.height = static_cast<int>(target.h);
    pick.decorations = false;
    pick.resizable = false;
    pick.transparent = true;
    pick.always_on_top = true;
    pick.skip_taskbar = true;
    pick.visible = false;
    return pick;
}

std::vector<WindowCandidate> candidates_now() {
    return window_candidates(platform::x_window_stack(), static_cast<std::uint32_t>(::getpid()));
}

std::optional<PickHit> hit_now(lib::App& app, bool screen, const std::vector<screenrec::DxgiOutput>& outputs) {
    const auto cursor = app.cursor_position();
    if (!cursor) return std::nullopt;
    // A screen pick needs no window list, so the X window stack is not read for it.
    return target_at(screen, cursor->first, cursor->second, screen ? std::vector<WindowCandidate>{} : candidates_now(),
                     outputs);
}

void show_pick_windows(lib::App& app, const std::vector<PickTarget>& targets) {
    for (const auto& target : targets) {
        if (!app.has_window(target.label)) {
            if (auto built = app.build_window(pick_spec(target)); !built) {
                logs::error("подсветка выбора не создалась: " + built.error());
                continue;
            }
        }
        (void)app.set_window_bounds(target.label,
                                    {target.x, target.y, static_cast<int>(target.w), static_cast<int>(target.h)});
        // Sent before the window is shown, since it may be one left from an earlier pick.
        events::emit_to(target.label, "pick:reset", nullptr);
        app.show_window(target.label);
    }
    // Windows of monitors that are gone.
    for (auto n = targets.size(); app.has_window(kPickPrefix + std::to_string(n)); ++n)
        (void)app.destroy_window(kPickPrefix + std::to_string(n));
    // With an unknown cursor position the monitor holding (0, 0), if there is one, gets the focus.
    // The sums below are 64-bit because x is signed and w unsigned: for x = -1920 and w = 1920 the
    // right edge is 0 and cx = -1 lies inside, while 32-bit unsigned arithmetic would compare
    // 4294967295 < 0 and miss it.
    const auto [cx, cy] = app.cursor_position().value_or(std::pair{0, 0});
    for (const auto& target : targets)
        if (cx >= target.x && cx < std::int64_t{target.x} + target.w && cy >= target.y &&
            cy < std::int64_t{target.y} + target.h) {
            app.focus_window(target.label);
            break;
        }
}

// Both tests are needed: a closed pick has no targets, and a pick opened since then has targets
// under another generation.
bool still_current(std::uint64_t generation) {
    std::lock_guard lock(pick_lock());
    return pick_state().targets && pick_state().generation == generation;
}

void pick_hover_loop(lib::App& app, std::uint64_t generation, bool screen) {
    // Outputs are read once for the whole pick, whereas the window list is renewed while the loop
    // runs.
    const auto outputs = screen ? screenrec::dxgi_outputs() : std::vector<screenrec::DxgiOutput>{};
    std::vector<WindowCandidate> candidates;
    std::optional<Clock::time_point> listed;
    std::optional<std::pair<std::uint32_t, std::string>> names;
    // Starts as false so that an Esc already held when the pick opens does not cancel it: the key
    // must be seen up once, then down. An unreadable key state counts as up.
    bool escape_was_up = false;
    for (;;) {
        std::this_thread::sleep_for(16ms);
        if (!still_current(generation)) return;
        const bool escape = platform::x_escape_down().value_or(false);
        if (escape && escape_was_up) return cancel_pick(app);
        escape_was_up = !escape;
        const auto cursor = app.cursor_position();
        if (!cursor) continue;
        // The stack is listed at most four times a second, while the mouse is tested against the
        // last list on each tick.
        if (!screen && (!listed || Clock::now() - *listed >= 250ms)) {
            candidates = candidates_now();
            listed = Clock::now();
        }
        auto hit = target_at(screen, cursor->first, cursor->second, candidates, outputs);
        if (hit && !hit->is_screen) {
            // The name is looked up again only when the process under the mouse changes. A failed
            // lookup is kept too, as an empty name, so it is not repeated on each tick.
            if (!names || names->first != hit->id) {
                const auto exe = platform::process_exe_name(hit->id);
                names = std::pair{hit->id, exe ? apps::display_name(*exe) : std::string()};
            }
            hit->label = names->second;
        }
        std::vector<std::pair<std::string, nlohmann::json>> views;
        {
            // The pick may have closed or been replaced during the hit test, so the generation is
            // checked again under the same lock that guards the write to last_hover.
            std::lock_guard lock(pick_lock());
            auto& state = pick_state();
            if (!state.targets || state.generation != generation) return;
            // The label is already filled in here and takes part in the comparison. An unmoved
            // target therefore sends nothing, and neither does an empty spot right after opening,
            // as last_hover starts empty.
            if (state.last_hover == hit) continue;
            state.last_hover = hit;
            for (const auto& target : *state.targets)
                views.emplace_back(target.label, pick_prompt(target, screen, hit));
        }
        // Sent after the lock is released, from views built while it was held.
        for (const auto& [label, view] : views) events::emit_to(label, "pick:hover", view);
    }
}

void spawn_pick_thread(lib::App& app, bool screen) {
    const auto monitors = app.monitors();
    if (monitors.empty()) {
        logs::warn("захват: мониторы не найдены — выбор не показан");
        return;
    }
    // The running number goes into both the record and the thread below. An older hover loop stops
    // when it sees the new record, not at this increment.
    const auto generation = ++PICK_GENERATION;
    auto targets = pick_targets(monitors);
    // Every picture before any picker is shown, so none holds another's dim.
    std::vector<lib::ScreenRect> areas;
    for (const auto& t : targets) areas.push_back({t.x, t.y, static_cast<int>(t.w), static_cast<int>(t.h)});
    const auto backdrops = overlay::see_through_backdrops(areas);
    // Relies on one backdrop per area, in the same order.
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].backdrop = backdrops[i];
    {
        std::lock_guard lock(pick_lock());
        // Stored before the windows appear, so that pick_view already finds their labels when
        // their pages ask.
        pick_state() = {targets, std::nullopt, generation, screen};
    }
    show_pick_windows(app, targets);
    // A click does its own hit test and so works without this thread. The thread is detached and
    // holds app by reference, so app must outlive it.
    try {
        lib::spawn_thread("vl-capture-pick", [&app, generation, screen] {
            pick_hover_loop(app, generation, screen);
        }).detach();
    } catch (const std::system_error&) {
        // The windows stay up; nothing is framed.
    }
}

void start_picked(lib::App& app, const PickHit& hit) {
    // For a screen, id is the output index; for a window it is the process id, and the X window
    // travels separately in hit.window.
    if (hit.is_screen) return screenrec::start_or_report(app, hit.id);
    // The picked window comes to the front, so the recording starts with it in view.
    platform::x_raise_window(hit.window);
    // The start shows its own failures in the recording window.
    (void)screenrec::start(app, screenrec::window_recording(hit.id, hit.window));
}

// Keeps the caller from waiting for the recording to start. If no thread can be made, the work is
// dropped and only the log tells of it.
void on_own_thread(std::function<void()> work) {
    try {
        lib::spawn_thread("", std::move(work)).detach();
    } catch (const std::system_error& e) {
        logs::error(std::string("запись экрана не началась: ") + e.what());
    }
}

}  // namespace

void close_pick_windows(lib::App& app) {
    PickState closed;
    {
        std::lock_guard lock(pick_lock());
        // Taking the whole record out in one step lets just one of several callers get the
        // targets; the others return below. It also stops the hover loop, which finds no targets
        // on its next check.
        closed = std::exchange(pick_state(), PickState{});
    }
    if (!closed.targets) return;
    for (const auto& target : *closed.targets) {
        if (!app.has_window(target.label)) continue;
        app.hide_window(target.label);
        destroy_hidden_later(app, target.label, PICK_GENERATION, PICK_GENERATION.load());
    }
}

lib::Status start_pick(lib::App& app, const std::string& kind) {
    if (kind == "region") {
        select_region_from_panel(app);
        return {};
    }
    // Checked before the panel is hidden, so an unknown kind changes nothing on screen.
    if (kind != "screen" && kind != "window") return lib::fail("неизвестная цель");
    hide_panel(app);
    // The pickers lie over every window but the program's own main window,
    // which a window manager may keep above them: it goes as for a region.
    if (kind == "window") {
        recwin::put_main_window_away(app);
        spawn_pick_thread(app, false);
        return {};
    }
    const auto outputs = screenrec::dxgi_outputs();
    // With a single output there is nothing to choose, so recording starts at once without pick
    // windows. With none, `only` stays empty and the start is still attempted.
    if (outputs.size() >= 2) {
        recwin::put_main_window_away(app);
        spawn_pick_thread(app, true);
        return {};
    }
    std::optional<std::uint32_t> only;
    if (!outputs.empty()) only = outputs.front().index;
    on_own_thread([&app, only] { screenrec::start_or_report(app, only); });
    return {};
}

nlohmann::json pick_view(const std::string& label) {
    std::lock_guard lock(pick_lock());
    const auto& state = pick_state();
    if (state.targets)
        for (const auto& target : *state.targets) {
            if (target.label != label) continue;
            // Uses the last hover, so a page that loads late still gets the current frame. The
            // backdrop is added only here; the hover events leave it out.
            auto view = pick_prompt(target, state.screen, state.last_hover);
            view["backdrop"] = target.backdrop ? nlohmann::json(*target.backdrop) : nlohmann::json(nullptr);
            return view;
        }
    return {{"rect", nullptr}};
}

void pick_click(lib::App& app) {
    bool screen = false;
    {
        std::lock_guard lock(pick_lock());
        if (!pick_state().targets) return;
        screen = pick_state().screen;
    }
    // Tested afresh instead of using last_hover, whose window list can be a quarter of a second
    // old. The lock is free by now because close_pick_windows takes it again and std::mutex is not
    // recursive.
    const auto hit = hit_now(app, screen, screen ? screenrec::dxgi_outputs() : std::vector<screenrec::DxgiOutput>{});
    if (!hit) return;
    close_pick_windows(app);
    on_own_thread([&app, hit = *hit] { start_picked(app, hit); });
}

void cancel_pick(lib::App& app) {
    {
        std::lock_guard lock(pick_lock());
        if (!pick_state().targets) return;
    }
    close_pick_windows(app);
    recwin::restore_main_window(app);
    open_panel(app);
}

}  // namespace capture
