#pragma once
// The queue and the running job, kept in the kept file as they change, so
// that a kill, a crash, the OOM killer or a power loss loses no file job:
// the next start takes them up as after a session's end. The writes are the
// keeper thread's: a change only wakes it.
#include "jobs/app_state.h"

namespace jobs {

// From now on every change of the queue is written; the start calls it once
// it has taken up what the kept file held, which the first write replaces.
// Does nothing once the exit's road has kept the queue.
void keep_queue_on_disk(AppState& state);

// Stops the keeping, after a write under way has ended. True when it was
// keeping: the kept file is then this run's own record, not an earlier one's.
bool stop_keeping_queue();

// The queue or the running job changed. Never waits on the disk.
void queue_changed();

// The user's quit, which told what it drops: the queue is not taken up
// again, and the kept file goes.
void forget_queue_at_quit();

}  // namespace jobs
