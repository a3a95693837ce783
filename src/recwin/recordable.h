#pragma once
// Which top-level windows of other programs can be recorded: shown, on this
// desktop, titled, an ordinary window or a dialog of its own, at least 120×80.
#include "platform/screens.h"

namespace recwin {

bool is_recordable_window(const platform::XWindowFacts& window);

}  // namespace recwin
