#include "hotkeys/register.h"

#include "hotkeys/hotkey_state.h"
#include "lib/state_store.h"

namespace hotkeys {

void register_all(lib::App&) {
    // Grabbing keys on X11 comes with the dictation subsystem; until then no
    // shortcut is registered and none has failed.
    auto& state = lib::states().get<HotkeyState>();
    {
        std::lock_guard lock(state.registered_lock);
        state.registered.clear();
    }
    std::lock_guard lock(state.failures_lock);
    state.failures.clear();
}

}  // namespace hotkeys
