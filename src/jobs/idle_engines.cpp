/*
 * Sets a requested stale mark before trying the lock, so it stands even when the engines are busy.
 */
#include "jobs/idle_engines.h"

namespace jobs {

void drop_idle_engines(AppState& state, bool mark_stale) {
    if (mark_stale) state.engines_stale = true;
    std::unique_lock lock(state.engines_lock, std::try_to_lock);
    if (lock.owns_lock()) state.engines.reset();
}

}  // namespace jobs
