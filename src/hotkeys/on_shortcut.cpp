/*
 * Carries a key event from the platform to the installed actions. The shortcut's id is looked up
 * in the map left by the latest registration pass; index 0 runs the dictation action on the
 * calling thread for press and release alike, and other indexes start the recording action on a
 * press only.
 */
#include <mutex>

#include "hotkeys/hotkey_state.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"

namespace hotkeys {
namespace {

// Function-local, so that actions installed while other files' statics are
// built are not reset by this file's own.
struct InstalledActions {
    std::mutex lock;
    KeyActions actions;
};
InstalledActions& key_actions_slot() {
    static InstalledActions slot;
    return slot;
}

KeyActions installed_actions() {
    auto& slot = key_actions_slot();
    std::lock_guard lock(slot.lock);
    // Handed out as a copy, so an action runs without this lock held and may itself install new
    // ones.
    return slot.actions;
}

}  // namespace

void set_key_actions(KeyActions actions) {
    auto& slot = key_actions_slot();
    std::lock_guard lock(slot.lock);
    slot.actions = std::move(actions);
}

void on_shortcut(lib::App& app, const platform::Shortcut& shortcut, platform::KeyEvent event) {
    int index = -1;
    {
        auto& state = lib::states().get<HotkeyState>();
        std::lock_guard lock(state.registered_lock);
        const auto it = state.registered.find(shortcut.id());
        // An id that the latest pass did not register is ignored.
        if (it == state.registered.end()) return;
        index = it->second;
    }
    const auto actions = installed_actions();
    if (index == 0) {
        if (actions.dictate) actions.dictate(app, event);
        return;
    }
    if (event != platform::KeyEvent::Pressed || !actions.recording) return;
    try {
        // The thread is detached and holds app by reference, so app must outlive it; the action
        // and index are its own copies.
        lib::spawn_thread("", [&app, index, run = actions.recording] { run(app, index); }).detach();
    } catch (const std::system_error& e) {
        logs::error(std::string("горячая клавиша: поток не создан: ") + e.what());
    }
}

}  // namespace hotkeys
