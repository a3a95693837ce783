#pragma once
// Hands the core rooms (the busy check, the close coordinator, the deferred
// first-run features) the subsystems' answers to what they ask.
namespace app {

// Call once at start-up, with the other hooks, before any window or worker exists.
void install_core_answers();

}  // namespace app
