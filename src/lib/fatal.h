#pragma once
#include <string>

namespace lib {

// A start-up error the program cannot go on from: the message goes to the
// standard error stream and the process ends with code 101.
[[noreturn]] void fatal_startup(const std::string& message);

}  // namespace lib
