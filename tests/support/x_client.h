#pragma once
// A small X client of the test's own, written in Python over Xlib (ctypes),
// that takes something of the display (a selection, a key) and keeps it
// while it runs.
#include <string>
#include <vector>

#include "platform/process.h"

namespace testsupport {

// Runs python3 with `args` (a script file and its arguments, or "-c" and a
// script), its input and output piped, and returns once it printed a line
// beginning with `ready`; throws when it could not start or said something
// else. Ended with platform::kill_child.
platform::Child run_x_client(std::vector<std::string> args, const std::string& ready);

// The script another X client holds a Control+Alt key with (tests/support/ctrl_alt_key.py).
std::string ctrl_alt_key_script();

}  // namespace testsupport
