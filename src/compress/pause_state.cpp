#include "compress/pause_state.h"

namespace compress {

PauseState& pause_state() {
    static PauseState state;
    return state;
}

}  // namespace compress
