#pragma once
// The history's work on threads of its own: a long history's index files
// written anew, the older entry files of a rebuild read, the folder of a
// trusted start checked, the list of unfinished recordings made. Each run is
// counted, so that tests can wait for them and so that the end of the
// process waits for those still running: the work uses objects of this
// process and of its libraries that the end destroys.
#include <chrono>
#include <functional>

namespace history {

// Runs `work` on a thread of its own once the work is no longer held back.
void run_aside(std::function<void()> work);

// Runs `work`, which lasts until pause_aside says the process ends, on a
// thread of its own: neither held back nor waited for by wait_aside.
void run_standing(std::function<void()> work);

// Runs `work` on a thread of its own at below-normal priority, and waits for
// it: the reading of thousands of entry files leaves the processors to the
// window and to the commands the user waits for. For work that takes no
// lock another thread may wait on (a lowered thread holding one would keep
// that thread waiting behind everything else the processors run); when no
// thread can be started, `work` runs on this one as it is.
void run_lowered(const std::function<void()>& work);

// Waits `time` inside such a run; false, and at once, when the process ends
// meanwhile: a run that only waits for its moment gives it up.
bool pause_aside(std::chrono::nanoseconds time);

// Waits until no such work runs.
void wait_aside();

// For tests: while held, the work waits before it starts. The end of the
// process lets it go.
void hold_aside(bool held);

// For tests, before their folders and environment go: lets held work go,
// ends every wait for its moment at once (the run gives it up, as at the
// end of the process) and waits until no such work runs.
void settle_aside();

}  // namespace history
