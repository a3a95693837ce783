#pragma once
// The cancel flag of the countdown before a screen recording starts: set by the
// pages, cleared by the recording start when a countdown begins.
#include <atomic>

namespace screenrec {

inline std::atomic<bool> countdown_cancel{false};

}  // namespace screenrec
