#pragma once
// The call detector's memory between passes and the decision of one pass: who
// is in a call, who has been silent on both devices, when a call is over.
// Pure: the probe's answer, the watched programs and the time come in, the
// action to carry out goes out; the loop does the windows, events and recordings.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace calls {

using Instant = std::chrono::steady_clock::time_point;

// What one program does with sound at this moment.
struct AppAudioActivity {
    bool mic = false;
    bool speaker = false;
    bool audible = false;
};

struct AppTrack {
    std::optional<Instant> mic_seen;
    std::optional<Instant> speaker_seen;
    std::optional<Instant> audible_seen;
    std::optional<Instant> audible_since;
    std::optional<Instant> both_since;
};

struct DetectedCall {
    std::string exe;
    std::string name;
};

struct DetectorState {
    std::optional<DetectedCall> current;
    std::optional<Instant> missing_since;
    std::optional<Instant> first_pass;
    std::optional<Instant> last_pass;
    std::map<std::string, AppTrack> tracks;
    std::set<std::string> watched;
    std::set<std::string> silent_logged;
    std::set<std::string> ended_holding;
    bool started_at_launch = false;
    bool pending_quiet = false;

    // Nothing seen yet; the known call programs watched until the first pass.
    static DetectorState fresh();
};

struct Announce {
    DetectedCall call;
    bool started_at_launch = false;
    bool pending_quiet = false;
};
struct CallEnded {
    DetectedCall call;
};
using DetectorAction = std::variant<std::monostate, Announce, CallEnded>;

struct PassInput {
    std::set<std::string> watched;  // programs whose rule is not Off
    std::map<std::string, AppAudioActivity> activity;
    Instant now;
    std::function<bool(const std::string&)> is_browser;
    std::function<std::string(const std::string&)> display_name;
    // The running recording's sound server is gone: no program can hold
    // anything, so the current call's end delay waits for its return.
    bool sound_server_gone = false;
};

// Steps of one pass after the settings said detection runs: tracks updated,
// silent holders reported to the log, the candidate or quiet call chosen.
DetectorAction detector_pass(DetectorState& state, const PassInput& input);

// The program still holds the microphone (seen within 5 s) and the speakers
// (within 20 s) as of the latest pass.
bool still_holding(const DetectorState& state, const std::string& exe);

// Seconds from the last pass at which the program's sound was audible to
// the latest pass; none when it never was while tracked.
std::optional<float> heard_ago(const DetectorState& state, const std::string& exe);

// How long the other side may be silent before its call counts as over.
inline constexpr float kFarSideSilence = 150;

}  // namespace calls
