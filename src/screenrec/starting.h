#pragma once
#include <atomic>

namespace screenrec {

// Raised while a screen, window or region recording is being prepared
// (countdown included): the countdown flag.
inline std::atomic<bool> is_starting{false};

// Starts in progress (raised on entry to the start, lowered on every way out).
inline std::atomic<unsigned> starts_running{0};

// The main window was minimised for a capture and is to come back if the start
// is cancelled.
inline std::atomic<bool> main_minimized{false};

}  // namespace screenrec
