/*
 * Shows the recording state in the tray icon and turns a chosen menu item into an action.
 * install() registers on_menu_event with the icon and publishes a TrayState, which
 * set_recording_state later fetches through state(). The handler opens the window, requests the
 * quit and opens the folder in place, while the recording and update items go to detached threads
 * so that they do not hold up the event loop. record_call, toggle_pause and capture_action ask
 * calls::Calls what is running now instead of relying on the menu shown.
 */
#include "app/tray.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "calls/recording_control.h"
#include "capture/panel.h"
#include "app/main_window.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/starting.h"
#include "shell/opener.h"
#include "storage/paths.h"
#include "ui_close/close.h"
#include "updater/flow.h"
#include "updater/update_state.h"

namespace tray {
namespace {

// Guards the g_state pointer alone; label and video are guarded by the lock inside TrayState.
std::mutex g_state_lock;
std::shared_ptr<TrayState> g_state;

// The two menus differ only in their third and fourth items of six. The ids must match the strings
// compared in on_menu_event, where an unknown id has no effect.
std::vector<platform::TrayMenuItem> menu_tail(platform::TrayMenuItem third, platform::TrayMenuItem fourth) {
    return {{"open", "Открыть"}, {"folder", "Папка расшифровок"},    std::move(third),
            std::move(fourth),   {"update", "Проверить обновление"}, {"quit", "Выход"}};
}

// The detached thread keeps a raw pointer, so app must outlive the action. A thread that cannot
// start throws std::system_error; it is caught here so that it does not escape into the event
// loop.
void on_new_thread(lib::App& app, void (*action)(lib::App&)) {
    lib::App* handle = &app;
    try {
        lib::spawn_thread({}, [handle, action] { action(*handle); }).detach();
    } catch (const std::system_error& e) {
        logs::error(std::string("трей: поток действия не запустился: ") + e.what());
    }
}

}  // namespace

void stop_recording(lib::App& app) { calls::stop_call_recording(lib::states().get<calls::Calls>(), app); }

bool recording_runs() { return lib::states().get<calls::Calls>().is_recording(); }

// Returns a copy of the shared pointer, so a caller can go on using its state after set_state has
// replaced it.
std::shared_ptr<TrayState> state() {
    std::lock_guard lock(g_state_lock);
    return g_state;
}

void set_state(std::shared_ptr<TrayState> state) {
    std::lock_guard lock(g_state_lock);
    g_state = std::move(state);
}

std::vector<platform::TrayMenuItem> idle_menu() {
    return menu_tail({"capture", "Захват видео"}, {"record_call", "Записать только звук"});
}

std::vector<platform::TrayMenuItem> recording_menu() {
    return menu_tail({"rec_pause", "Пауза"}, {"rec_stop", "Остановить запись"});
}

lib::Status install(lib::App& app) {
    platform::TraySpec desc;
    desc.id = "velmora";
    desc.icon_path = app.icon_path();
    desc.title = "Velmora";
    // The order fixes the menu numbers: idle_menu() has to stay at kIdleMenu (0) and
    // recording_menu() at kRecordingMenu (1), by which show_menu and set_item_text address them.
    desc.menus = {idle_menu(), recording_menu()};
    lib::App* handle = &app;
    desc.on_item = [handle](const std::string& id) { on_menu_event(*handle, id); };
    auto icon = app.create_tray(desc);
    if (!icon) return lib::fail(icon.error());
    auto state = std::make_shared<TrayState>();
    state->icon = std::move(icon.value());
    // Published only once the icon exists; when create_tray fails, state() keeps its previous
    // value.
    set_state(std::move(state));
    return {};
}

std::string recording_tooltip(const std::optional<std::string>& label, bool video, bool paused) {
    if (!label) return "Velmora";
    std::string text = (video ? "Velmora · идёт запись видео (" : "Velmora · идёт запись (") + *label + ")";
    if (paused) text += " · пауза";
    return text;
}

void set_recording_tooltip(TrayState& state, bool paused) {
    std::string text;
    {
        // label and video are written together under this lock and so are read as a pair. It is
        // released before set_title, so platform code does not run with it held.
        std::lock_guard lock(state.lock);
        text = recording_tooltip(state.label, state.video, paused);
    }
    if (state.icon) state.icon->set_title(text);
}

void set_pause_item(TrayState& state, bool paused) {
    if (state.icon) state.icon->set_item_text(kRecordingMenu, "rec_pause", paused ? "Продолжить запись" : "Пауза");
}

void set_recording_state(lib::App&, const std::optional<std::string>& label, bool video) {
    const auto current = state();
    if (!current) return;
    {
        // The block must end before the calls below: set_recording_tooltip takes this same
        // non-recursive mutex and reads back the label and video stored here.
        std::lock_guard lock(current->lock);
        current->label = label;
        current->video = video;
    }
    set_recording_tooltip(*current, false);
    set_pause_item(*current, false);
    if (current->icon) current->icon->show_menu(label ? kRecordingMenu : kIdleMenu);
}

void on_menu_event(lib::App& app, const std::string& id) {
    if (id == "open") {
        main_window::open(app, "пункт «Открыть» в трее", std::nullopt);
    } else if (id == "quit") {
        ui_close::request_main_close(app, ui_close::kQuit);
    } else if (id == "folder") {
        const auto folder = paths::data_dir() / "Расшифровки";
        std::error_code ec;
        // The error_code form does not throw when creation fails; opening the folder is attempted
        // either way.
        std::filesystem::create_directories(folder, ec);
        (void)shell::open_in_explorer(folder);
    } else if (id == "update") {
        on_new_thread(app, update_action);
    } else if (id == "capture") {
        on_new_thread(app, capture_action);
    } else if (id == "rec_stop") {
        on_new_thread(app, stop_recording);
    } else if (id == "rec_pause") {
        on_new_thread(app, toggle_pause);
    } else if (id == "record_call") {
        on_new_thread(app, record_call);
    }
}

void record_call(lib::App& app) {
    auto& calls = lib::states().get<calls::Calls>();
    // With a recording running the item works as a stop. If stop_call_recording returns false,
    // control goes on and tries to start a new recording.
    if (calls.is_recording() && calls::stop_call_recording(calls, app)) return;
    const auto seen = calls.current_status();
    const auto started =
            calls::start_call_recording(calls, app, seen ? seen->second : "Созвон", seen ? seen->first : "",
                                        calls::CaptureTarget::audio(), true, std::nullopt);
    if (started)
        logs::info("созвон: запись начата из трея");
    else
        logs::error("созвон: запись из трея не стартовала: " + started.error());
}

void toggle_pause(lib::App& app) {
    auto& calls = lib::states().get<calls::Calls>();
    const bool paused = calls::recording_paused(calls);
    const auto changed = calls::set_paused(calls, app, !paused);
    if (!changed) logs::warn("созвон: пауза из трея не сработала: " + changed.error());
}

void capture_action(lib::App& app) {
    auto& calls = lib::states().get<calls::Calls>();
    if (calls.is_recording()) {
        calls::stop_call_recording(calls, app);
        return;
    }
    if (screenrec::is_starting.load()) return;
    capture::close_pick_windows(app);
    capture::open_panel(app);
}

void update_action(lib::App& app) {
    auto& pending = updater::pending_update();
    bool held = false;
    {
        // The lock covers just the pointer test and is released before updater::run, which may
        // take long.
        std::lock_guard lock(pending.downloaded_lock);
        held = pending.downloaded != nullptr;
    }
    if (!held) {
        logs::info("updater: трей — обновления нет под рукой, проверяю");
        updater::run(app);
    }
    // Asked after the run above, since work may have begun in the meantime. A non-empty reason
    // brings up the window and installs nothing.
    const std::string reason = updater::busy_reason(app);
    if (!reason.empty()) {
        logs::info("updater: из трея не ставлю посреди работы — " + reason);
        main_window::open(app, "обновление из трея ждёт конца работы", std::nullopt);
        return;
    }
    const auto applied = updater::apply_downloaded(app);
    if (applied)
        logs::info("updater: установка запущена из трея");
    else
        logs::info("updater: из трея не поставилось — " + applied.error());
}

}  // namespace tray
