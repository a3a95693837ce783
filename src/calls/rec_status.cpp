/*
 * Measures how much of a time span a pause list covers and how much active time is left. The
 * locking functions pass the list to sum_pause_overlap, which takes no lock itself, so a caller
 * sharing the list must hold it.
 */
#include "calls/rec_status.h"

#include <algorithm>

namespace rec_status {

std::chrono::nanoseconds sum_pause_overlap(const std::vector<calls::PauseInterval>& pauses, calls::Instant from,
                                           calls::Instant to) {
    std::chrono::nanoseconds total{0};
    for (const auto& p : pauses) {
        // Each pause is clipped to the span: for 10 to 20 s, a pause of 5 to 12 s adds 2 s, and
        // one of 22 to 25 s ends up reversed and adds nothing.
        const auto start = std::max(p.start, from);
        const auto end = std::min(p.end.value_or(to), to);
        if (end > start) total += end - start;
    }
    return total;
}

std::chrono::nanoseconds paused_within(Pauses& pauses, calls::Instant from, calls::Instant to) {
    std::lock_guard lock(pauses.lock);
    return sum_pause_overlap(pauses.value, from, to);
}

std::chrono::nanoseconds active_time(Pauses& pauses, calls::Instant start, calls::Instant now) {
    const auto elapsed = now > start ? now - start : std::chrono::nanoseconds{0};
    const auto paused = paused_within(pauses, start, now);
    return paused > elapsed ? std::chrono::nanoseconds{0} : elapsed - paused;
}

bool paused_at(Pauses& pauses, calls::Instant at) {
    std::lock_guard lock(pauses.lock);
    // The start belongs to the pause and the end does not: 5 to 8 s covers 5 but not 8.
    return std::any_of(pauses.value.begin(), pauses.value.end(),
                       [&](const calls::PauseInterval& p) { return p.start <= at && (!p.end || *p.end > at); });
}

}  // namespace rec_status
