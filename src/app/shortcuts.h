#pragma once
// What the global hot keys start: the dictation key's press and release, and
// the four recording actions. The top hands them to the key registration.
#include "lib/app.h"
#include "platform/global_keys.h"

namespace app {

void on_dictate_key(lib::App& app, platform::KeyEvent event);

// The recording action of hot-key row `index` (1–4).
void run_recording_action(lib::App& app, int index);

}  // namespace app
