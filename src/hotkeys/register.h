#pragma once
#include "lib/app.h"

namespace hotkeys {

// Registers the global shortcuts from the settings and replaces the registered
// shortcuts and the failures as a whole.
void register_all(lib::App& app);

}  // namespace hotkeys
