#pragma once

namespace app {

// The program's entry: decides the process mode, prepares the environment and
// the process-wide states, and runs the application. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace app
