#pragma once
// The rules a running call is watched by at each status tick: a far side that
// stays silent while the user speaks (its sound plays on another output), and
// half an hour without a phrase.
#include <chrono>
#include <cstdint>
#include <vector>

#include "calls/call_voices.h"
#include "calls/calls.h"

namespace calls {

class CallWatch {
public:
    // `other_side`: the far side is recorded at all; `has_video`: a picture
    // recording, which silence never stops.
    CallWatch(Instant start, bool other_side, bool has_video);

    enum class Far { Nothing, Reopen, Warn };
    struct Verdict {
        Far far = Far::Nothing;
        int attempt = 0;  // the reopen's number (1 or 2)
        bool stop_for_silence = false;
    };

    // A phrase was cut on either side.
    void phrase_cut(Instant now) { last_phrase_ = now; }
    // The recording went on after a pause.
    void resumed(Instant now) { far_since_ = now; }
    // A sample other than zero came from the far side.
    void far_heard() { far_heard_ = true; }
    bool far_was_heard() const { return far_heard_; }

    Verdict tick(Instant now, bool paused, const std::vector<LivePhrase>& phrases);

private:
    bool far_silent_too_long(Instant now, bool paused, const std::vector<LivePhrase>& phrases) const;

    bool other_side_;
    bool has_video_;
    Instant far_since_;
    Instant last_phrase_;
    int reopens_ = 0;
    bool warned_ = false;
    bool far_heard_ = false;
    bool stop_asked_ = false;
};

}  // namespace calls
