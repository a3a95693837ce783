#pragma once
// Background compression yields to foreground work (a recording, a speaker
// re-split): each such task pauses it for its run and resumes it afterwards.
// Pauses are counted, so overlapping tasks keep the compression frozen until
// the last one ends.
namespace compress {

// Counts one more foreground task and freezes a running compression that is
// not frozen yet. True when a compression process is running (frozen by this
// call or before it); hand the answer to resume_after_recording.
bool pause_for_recording();

// Counts the task off; with `paused` true also counts the pause off and thaws
// the compression when no pause is left.
void resume_after_recording(bool paused);

}  // namespace compress
