#pragma once

namespace app {

// Moves the old single custom summary prompt ("ai.summary.custom") into the
// preset list as the default preset, gives every preset a kind and marks the
// settings migrated. Runs at every start; takes the settings lock itself and
// reports nothing.
void migrate_prompts();

}  // namespace app
