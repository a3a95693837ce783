#pragma once
#include <map>
#include <string>

#include "lib/app.h"
#include "platform/global_keys.h"

namespace hotkeys {

// Releases every combination and registers all of them again from the
// settings; answers this pass's failures (action name -> message), which also
// replace the stored ones.
std::map<std::string, std::string> register_all(lib::App& app);

// Every press and release of a registered combination.
void on_shortcut(lib::App& app, const platform::Shortcut& shortcut, platform::KeyEvent event);

// The four recording actions, each on a thread of its own.
void run_action(lib::App& app, int index);

}  // namespace hotkeys
