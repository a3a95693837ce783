#pragma once
// A private PulseAudio server for one test: one null sink as the only output,
// the program's clients pointed at it through PULSE_SERVER, and a recorder of
// the sink's monitor that tells what reached it. Stopped by its pid.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "support/temp_env.h"

namespace testsupport {

struct Heard {
    double peak = 0.0;      // largest sample, 0..1
    double loud_sec = 0.0;  // time from the first to the last sample above a tenth of full scale
};

class SoundServer {
public:
    static constexpr unsigned kRate = 44100;

    // Starts the server and waits until it answers; throws when it does not.
    explicit SoundServer(TempEnv& env);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts recording what the sink plays (mono 16-bit at kRate) and returns
    // once the recording flows.
    void record();
    // Waits until a playback stream has come to the server and gone again (a
    // cue played to its end); false when none came, or it never ended, in time.
    bool wait_played(std::chrono::milliseconds limit);
    // Ends the recording and measures it.
    Heard stop_recording();

private:
    std::filesystem::path dir_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
};

}  // namespace testsupport
