#pragma once
// How long an ffmpeg child may stay silent before it counts as hung: one that
// writes nothing (a stuck input, a stopped process) would otherwise hold the
// job queue and the engines for good.
#include <chrono>
#include <string>

namespace ffmpeg {

// 60 s unless a test set a shorter one.
std::chrono::milliseconds silence_limit();

// The job's error when a child was ended for its silence.
std::string silence_error();

// Tests: a limit short enough to wait out; zero restores the default.
void set_silence_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace ffmpeg
