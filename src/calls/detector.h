#pragma once
// The call detector: every 2 s it asks who holds the microphone and the
// speakers, decides by the rules whether a call began or ended, announces it,
// closes the pill or stops the recording that belongs to it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "calls/announce.h"
#include "calls/call_detect.h"
#include "calls/calls.h"
#include "calls/detector_state.h"
#include "lib/app.h"

namespace calls {

using ActivityProbe = std::function<call_detect::Activity()>;

class Detector {
public:
    Detector(Calls& calls, lib::App& app, ActivityProbe probe, CallStarter start);

    // One pass, at the app clock's now and the wall clock's `unix_now`.
    void pass(std::int64_t unix_now);

    const DetectorState& state() const { return state_; }

private:
    void watch_recording(lib::Clock::time_point now, bool sound_server_gone);
    void end_call(const DetectedCall& call);

    Calls& calls_;
    lib::App& app_;
    ActivityProbe probe_;
    CallStarter start_;
    DetectorState state_ = DetectorState::fresh();
    // Since when the running call recording's program has let go of its devices.
    std::optional<std::pair<std::string, lib::Clock::time_point>> released_;
    std::optional<std::string> stopped_this_pass_;
};

// Starts the call-detector thread "vl-call-detect" (detached); a thread that
// cannot be created is fatal ("поток детектора созвонов").
void spawn_detector(lib::App& app, CallStarter start);

// The detector's loop on the real sound server; never returns.
void detector_loop(lib::App& app, const CallStarter& start);

}  // namespace calls
