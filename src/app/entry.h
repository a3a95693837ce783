#pragma once

namespace app {

// The program's entry: decides the process mode, prepares the environment and
// the process-wide states, and runs the application. Never returns.
[[noreturn]] void run(int argc, char** argv);

// The process-wide states in their fixed order, the saved voices read into the
// first and the live-recognition thread started for dictation; the test host
// sets itself up through this too, so the commands find what they find in the program.
void register_states();

}  // namespace app
