#pragma once
// Who uses the sound server right now: the recording streams (a program holds
// a microphone) and the playback streams (it holds an output), with their
// program's pid and device, and how loud each running playback stream is.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct SoundSession {
    std::uint32_t pid = 0;
    std::string device;   // the source (recording) or sink (playback) name
    bool running = true;  // not corked
    float peak = 0.0f;    // playback only: the loudest level seen while listening, 0..1
};

struct SoundSessions {
    // From microphones. A stream from an output's monitor is left out, unless
    // it held a microphone at the previous look (the server moved it there
    // when its microphone went away), or, soon after a look first met a
    // restarted server, no microphone is left and it is the first stream met
    // of a program that held one before the restart (its stream came back and
    // was moved before a look saw it).
    std::vector<SoundSession> recording;
    std::vector<SoundSession> playback;
    std::string default_source;
    std::string default_sink;
};

// One look at the server. Running playback streams are listened to for
// `listen_for` of their levels (none when zero), counted from each one's
// first level, to measure their peaks; a stream whose levels are slow to come
// is waited for at most 1.5 s longer. Streams without a pid are left out.
// Error: no server answered before `limit`.
lib::Result<SoundSessions> list_sound_sessions(std::chrono::milliseconds listen_for, std::chrono::milliseconds limit);

}  // namespace platform
