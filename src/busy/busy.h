#pragma once
// Whether recording or recognition work is running, for the exit, the update
// installation and the video export. The recordings, the queue and the
// compression answer through the sources the top installs at start-up, so
// this room includes none of them.
#include <functional>
#include <optional>
#include <string>

namespace busy {

struct Sources {
    // A recording is active or its session is still writing files; never waits on a recording.
    std::function<bool()> recording;
    // A job is queued, or one runs whose body has not returned yet.
    std::function<bool()> jobs_running;
    // A running task (a recording, a re-diarisation) holds background compression paused.
    std::function<bool()> compression_paused;
};

// Set once by the top at start-up; read-only afterwards.
void install(Sources sources);

// Without installed sources nothing counts as running.
bool recording();
bool jobs_running();
// "идёт запись", "идёт распознавание" or nothing; cheap and never blocks on a recording.
std::optional<std::string> busy_text();

}  // namespace busy
