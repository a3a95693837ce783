#include "calls/calls.h"

namespace calls {

bool Calls::recording_active() {
    std::unique_lock lock(recording_lock, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    return recording != nullptr;
}

}  // namespace calls
