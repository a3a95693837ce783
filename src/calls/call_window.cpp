#include "calls/call_window.h"

#include <utility>

#include "overlay/release.h"
#include "overlay/window.h"

namespace calls {

namespace {

constexpr std::uint8_t kTopRight = 1;

std::pair<int, int> layout_size(CallWindowLayout layout) {
    switch (layout) {
        case CallWindowLayout::Expanded:
            return {380, 320};
        case CallWindowLayout::Warning:
            return {380, 104};
        case CallWindowLayout::Stopping:
            return {380, 84};
        case CallWindowLayout::Card:
            return {380, 110};
        case CallWindowLayout::Collapsed:
            break;
    }
    return {332, 56};
}

bool pending() {
    auto& state = pill_pending();
    std::lock_guard lock(state.lock);
    return state.value.has_value();
}

}  // namespace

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
    overlay::hide_window(app, "call");
    overlay::release_later(app, "call");
}

void update_call_window(lib::App& app, CallWindowLayout layout) {
    if (pending() || !app.has_window("call")) return;
    // The desktop's pixels are the pill's own (one scale on X11).
    const auto [width, height] = layout_size(layout);
    const auto bounds = app.window_bounds("call");
    if (!bounds) return;
    const int bottom = bounds->y + bounds->h;
    (void)app.set_window_bounds("call", {bounds->x, bottom - height, width, height});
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
