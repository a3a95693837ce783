#include "calls/detector_state.h"

#include <algorithm>
#include <vector>

#include "calls/rules.h"
#include "logs/log.h"

namespace calls {

namespace {

constexpr float kMicFresh = 5, kSpeakerFresh = 20, kAudibleFresh = kFarSideSilence;
constexpr float kCandidateDelay = 6, kBrowserCandidateDelay = 12;
constexpr float kEndDelay = 12, kQuietDelay = 20, kBrowserQuietDelay = 40, kLaunchWindow = 20;

// Seconds since `then` as a float; an instant ahead of `now` has age 0.
float age(Instant now, Instant then) {
    if (then >= now) return 0;
    return std::chrono::duration<float>(now - then).count();
}

bool within(const std::optional<Instant>& seen, Instant now, float limit) { return seen && age(now, *seen) <= limit; }

bool holds_both(const AppTrack& track, Instant now) {
    return within(track.mic_seen, now, kMicFresh) && within(track.speaker_seen, now, kSpeakerFresh);
}

// Byte order, then known call programs before the rest (stable).
void sort_programs(std::vector<std::string>& programs) {
    std::ranges::sort(programs);
    std::ranges::stable_partition(programs, [](const std::string& exe) { return is_known_call_exe(exe); });
}

bool launch_test(const DetectorState& state, const std::optional<Instant>& t) {
    if (!state.first_pass || !t) return false;
    return std::chrono::duration<float>(*t - *state.first_pass).count() < kLaunchWindow;
}

void update_tracks(DetectorState& state, const PassInput& input) {
    for (const auto& [exe, seen] : input.activity) {
        auto& track = state.tracks[exe];
        if (seen.mic) track.mic_seen = input.now;
        if (seen.speaker) track.speaker_seen = input.now;
        if (seen.audible) track.audible_seen = input.now;
        if (seen.mic && seen.speaker) {
            if (!track.both_since) track.both_since = input.now;
        } else {
            track.both_since.reset();
        }
    }
    for (auto& [exe, track] : state.tracks)
        if (!input.activity.contains(exe)) track.both_since.reset();
    std::erase_if(state.ended_holding, [&](const std::string& exe) {
        const auto track = state.tracks.find(exe);
        return track == state.tracks.end() || !track->second.both_since;
    });
}

void report_silent_holders(DetectorState& state, Instant now) {
    for (const auto& [exe, track] : state.tracks) {
        if (!state.watched.contains(exe) || state.silent_logged.contains(exe)) continue;
        if (!holds_both(track, now) || within(track.audible_seen, now, kAudibleFresh)) continue;
        logs::info("детектор: " + exe + " держит микрофон и вывод, но вывод молчит — сам писать не начну");
        state.silent_logged.insert(exe);
    }
}

std::vector<std::string> audible_list(const DetectorState& state, Instant now) {
    std::vector<std::string> out;
    for (const auto& [exe, track] : state.tracks)
        if (state.watched.contains(exe) && holds_both(track, now) && within(track.audible_seen, now, kAudibleFresh))
            out.push_back(exe);
    sort_programs(out);
    return out;
}

std::vector<std::string> quiet_list(const DetectorState& state, const PassInput& input) {
    std::vector<std::string> out;
    for (const auto& [exe, track] : state.tracks) {
        if (!state.watched.contains(exe) || state.ended_holding.contains(exe) || !track.both_since) continue;
        if (age(input.now, *track.both_since) >= (input.is_browser(exe) ? kBrowserQuietDelay : kQuietDelay))
            out.push_back(exe);
    }
    sort_programs(out);
    return out;
}

DetectorAction no_candidate(DetectorState& state, const PassInput& input) {
    const auto quiet = quiet_list(state, input);
    if (!state.current) {
        if (quiet.empty()) return {};
        const std::string& exe = quiet.front();
        state.started_at_launch = launch_test(state, state.tracks[exe].both_since);
        state.pending_quiet = true;
        logs::info("детектор: " + exe + " держит микрофон и вывод 20+ с, собеседник молчит — спрошу");
        state.current = DetectedCall{exe, input.display_name(exe)};
        state.missing_since.reset();
        return Announce{*state.current, state.started_at_launch, state.pending_quiet};
    }
    if (state.pending_quiet && std::ranges::find(quiet, state.current->exe) != quiet.end()) {
        state.missing_since.reset();
        return {};
    }
    if (!state.missing_since || input.sound_server_gone) state.missing_since = input.now;
    if (age(input.now, *state.missing_since) < kEndDelay) return {};
    const auto track = state.tracks.find(state.current->exe);
    if (track != state.tracks.end() && track->second.both_since) state.ended_holding.insert(state.current->exe);
    CallEnded ended{*state.current};
    state.current.reset();
    state.missing_since.reset();
    state.started_at_launch = false;
    state.pending_quiet = false;
    return ended;
}

}  // namespace

DetectorState DetectorState::fresh() {
    DetectorState state;
    state.watched = known_call_exes();
    return state;
}

bool still_holding(const DetectorState& state, const std::string& exe) {
    if (!state.last_pass) return false;
    const auto track = state.tracks.find(exe);
    return track != state.tracks.end() && holds_both(track->second, *state.last_pass);
}

std::optional<float> heard_ago(const DetectorState& state, const std::string& exe) {
    if (!state.last_pass) return std::nullopt;
    const auto track = state.tracks.find(exe);
    if (track == state.tracks.end() || !track->second.audible_seen) return std::nullopt;
    return age(*state.last_pass, *track->second.audible_seen);
}

DetectorAction detector_pass(DetectorState& state, const PassInput& input) {
    const Instant now = input.now;
    state.watched = input.watched;
    if (!state.first_pass) state.first_pass = now;
    state.last_pass = now;
    update_tracks(state, input);
    report_silent_holders(state, now);

    const auto audible = audible_list(state, now);
    for (auto it = state.tracks.begin(); it != state.tracks.end();) {
        auto& track = it->second;
        if (std::ranges::find(audible, it->first) == audible.end()) track.audible_since.reset();
        const bool fresh = within(track.mic_seen, now, kMicFresh) || within(track.speaker_seen, now, kSpeakerFresh);
        it = fresh ? std::next(it) : state.tracks.erase(it);
    }
    for (const auto& exe : audible)
        if (auto& since = state.tracks[exe].audible_since; !since) since = now;

    const auto candidate = std::ranges::find_if(audible, [&](const std::string& exe) {
        const float delay = input.is_browser(exe) ? kBrowserCandidateDelay : kCandidateDelay;
        return age(now, *state.tracks[exe].audible_since) >= delay;
    });
    if (candidate == audible.end()) return no_candidate(state, input);

    const auto since = state.tracks[*candidate].audible_since;
    if (!state.current || state.current->exe != *candidate) {
        state.started_at_launch = launch_test(state, since);
        state.pending_quiet = false;
        state.current = DetectedCall{*candidate, input.display_name(*candidate)};
        state.missing_since.reset();
        return Announce{*state.current, state.started_at_launch, false};
    }
    state.missing_since.reset();
    if (!state.pending_quiet) return {};
    state.pending_quiet = false;
    state.started_at_launch = state.started_at_launch || launch_test(state, since);
    return Announce{*state.current, state.started_at_launch, false};
}

}  // namespace calls
