#pragma once
// Which top-level windows of other programs can be recorded: shown, on this
// desktop, titled, an ordinary window or a dialog of its own, taking clicks,
// at least 120×80. One rule for the picker, the window list and a call's video.
#include <cstdint>
#include <vector>

#include "platform/screens.h"

namespace recwin {

bool is_recordable_window(const platform::XWindowFacts& window);

// The recordable windows of the stack, in its order, that a process other
// than `own_pid` owns.
std::vector<platform::XWindowFacts> recordable_windows(const std::vector<platform::XWindowFacts>& stack,
                                                       std::uint32_t own_pid);

}  // namespace recwin
