#pragma once
#include <atomic>

namespace screenrec {

// Raised while a screen, window or region recording is being prepared
// (countdown included).
inline std::atomic<bool> is_starting{false};

}  // namespace screenrec
