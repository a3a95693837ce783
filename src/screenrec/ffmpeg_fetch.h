#pragma once
// Fetching a missing ffmpeg in the background, one fetch at a time.
#include <atomic>

namespace screenrec {

// Set while a fetch runs.
inline std::atomic<bool> ffmpeg_downloading{false};

// Starts the fetch thread unless one runs; returns at once.
void ensure_ffmpeg_download();
// Body of the fetch thread: fetches, logs a failure, clears the flag.
void download_ffmpeg_thread();

}  // namespace screenrec
