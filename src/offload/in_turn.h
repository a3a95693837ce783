#pragma once
// Work that must leave the thread that hands it over and yet run one piece
// at a time, in the order it was handed over: the pages' commands on the
// history, each of which may wait for the history's lock or read many files,
// and whose answers a page takes in the order it asked.
#include <functional>

namespace offload {

// Queues `work` to run after everything queued before it, on the one thread
// kept for the queue; false when that thread cannot be started (the work is
// dropped then).
bool run_in_turn(std::function<void()> work);

}  // namespace offload
