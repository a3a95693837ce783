/*
 * Each tick compares the caller's clock with two marks, the far side's and the last phrase's, and
 * returns a verdict without acting on it. Latches and a counter keep requests from repeating.
 */
#include "calls/call_watch.h"

#include <algorithm>

namespace calls {
namespace {

using namespace std::chrono_literals;

constexpr auto kFarSilence = 60s;
constexpr auto kSilenceStop = 1800s;
constexpr int kReopens = 2;

}  // namespace

CallWatch::CallWatch(Instant start, bool other_side, bool has_video)
    : other_side_(other_side), has_video_(has_video), far_since_(start), last_phrase_(start) {}

bool CallWatch::far_silent_too_long(Instant now, bool paused, const std::vector<LivePhrase>& phrases) const {
    // One nonzero far sample ends this watch for good, as far_heard_ is never cleared.
    if (now - far_since_ < kFarSilence || far_heard_ || phrases.empty() || !other_side_ || paused) return false;
    return std::count_if(phrases.begin(), phrases.end(), [](const LivePhrase& p) { return p.side == "me"; }) >= 2;
}

CallWatch::Verdict CallWatch::tick(Instant now, bool paused, const std::vector<LivePhrase>& phrases) {
    Verdict verdict;
    if (far_silent_too_long(now, paused, phrases)) {
        if (reopens_ < kReopens) {
            // Restarting the wait spaces the steps: without pauses, reopens come at about 60 and
            // 120 seconds and the warning at 180.
            far_since_ = now;
            verdict.far = Far::Reopen;
            verdict.attempt = ++reopens_;
        } else if (!warned_) {
            warned_ = true;
            verdict.far = Far::Warn;
        }
    }
    // Paused time does not count toward the silence stop.
    if (paused) last_phrase_ = now;
    if (!stop_asked_ && !has_video_ && !paused && now - last_phrase_ >= kSilenceStop) {
        // Asked once per call, even if phrases resume later.
        stop_asked_ = true;
        verdict.stop_for_silence = true;
    }
    return verdict;
}

}  // namespace calls
