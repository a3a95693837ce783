#pragma once
// Paused time of a recording: what a pause list takes out of a span of time.
#include <chrono>
#include <vector>

#include "calls/calls.h"

namespace rec_status {

using Pauses = calls::Guarded<std::vector<calls::PauseInterval>>;

// Paused time inside [from, to]; an open pause counts up to `to`.
std::chrono::nanoseconds sum_pause_overlap(const std::vector<calls::PauseInterval>& pauses, calls::Instant from,
                                           calls::Instant to);
// The same under the list's lock.
std::chrono::nanoseconds paused_within(Pauses& pauses, calls::Instant from, calls::Instant to);
// Time since `start` without its pauses, never below zero.
std::chrono::nanoseconds active_time(Pauses& pauses, calls::Instant start, calls::Instant now);
// An interval starts at or before `at` and has not ended by then.
bool paused_at(Pauses& pauses, calls::Instant at);

}  // namespace rec_status
