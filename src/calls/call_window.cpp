#include "calls/call_window.h"

#include "overlay/release.h"
#include "overlay/window.h"

namespace calls {

namespace {
constexpr std::uint8_t kTopRight = 1;
}

PillPendingState& pill_pending() {
    static PillPendingState state;
    return state;
}

void close_call_window(lib::App& app) {
    {
        auto& pending = pill_pending();
        std::lock_guard lock(pending.lock);
        if (pending.value) {
            pending.value = PillCountdownOnly{};
            return;
        }
    }
    if (app.has_window("call")) app.hide_window("call");
    overlay::release_later(app, "call");
}

void open_call_prompt(lib::App& app) {
    {
        auto& pending = pill_pending();
        std::lock_guard lock(pending.lock);
        if (pending.value) {
            pending.value = PillOpenWith{kTopRight};
            return;
        }
    }
    overlay::ensure_window(app, "call", "call.html", "Созвон", 380, 110, kTopRight);
}

}  // namespace calls
