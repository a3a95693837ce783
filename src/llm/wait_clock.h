#pragma once
// The clock every wait of the language-model code and the local server code
// runs on (retry pauses, the launch wait, the request slot, polling slices).
#include "lib/clock.h"

namespace llm {

lib::Clock& wait_clock();
// Tests drive the waits with a virtual clock; nullptr restores the system's.
void set_wait_clock_for_tests(lib::Clock* clock);

}  // namespace llm
