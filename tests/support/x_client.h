#pragma once
// A small X client of the test's own, written in Python over Xlib (ctypes),
// that takes something of the display (a selection, a key) and keeps it
// while it runs.
#include <string>

#include "platform/process.h"

namespace testsupport {

// Runs `script` with python3, its input and output piped, and returns once
// it printed a line beginning with `ready`; throws when it could not start
// or said something else. Ended with platform::kill_child.
platform::Child run_x_client(const std::string& script, const std::string& ready);

}  // namespace testsupport
