#pragma once
#include <functional>
#include <map>
#include <string>

#include "lib/app.h"
#include "platform/global_keys.h"

namespace hotkeys {

// Releases every combination and registers all of them again from the
// settings; answers this pass's failures (action name -> message), which also
// replace the stored ones.
std::map<std::string, std::string> register_all(lib::App& app);

// What the keys start, handed in by the top: the dictation key's press and
// release, and the recording actions of rows 1–4 (each run on a thread of its own).
struct KeyActions {
    std::function<void(lib::App&, platform::KeyEvent)> dictate;
    std::function<void(lib::App&, int index)> recording;
};
void set_key_actions(KeyActions actions);

// Every press and release of a registered combination.
void on_shortcut(lib::App& app, const platform::Shortcut& shortcut, platform::KeyEvent event);

}  // namespace hotkeys
