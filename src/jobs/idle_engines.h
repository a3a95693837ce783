#pragma once
// Letting go of the loaded recognition engines from a command: the lock is
// only tried, so a running job never holds up a page; the stale flag makes
// the worker drop them before its next job when a job is using them now.
#include "jobs/app_state.h"

namespace jobs {

// Drops the engines when no job holds them. With `mark_stale` the worker is
// also told to drop them before its next job, for when a job holds them now.
void drop_idle_engines(AppState& state, bool mark_stale = true);

}  // namespace jobs
