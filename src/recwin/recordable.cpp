/*
 * Narrows a window stack to the windows that can be recorded, applying the process check first and
 * the single-window test after it.
 */
#include "recwin/recordable.h"

namespace recwin {

bool is_recordable_window(const platform::XWindowFacts& window) {
    return window.viewable && !window.hidden && window.on_current_desktop && !window.title.empty() &&
           window.normal_or_dialog && !window.empty_input_shape && window.transient_for == 0 && window.rect &&
           window.rect->w >= 120 && window.rect->h >= 80;
}

std::vector<platform::XWindowFacts> recordable_windows(const std::vector<platform::XWindowFacts>& stack,
                                                       std::uint32_t own_pid) {
    std::vector<platform::XWindowFacts> kept;
    for (const auto& window : stack) {
        // A window with no known pid counts as 0 and is left out, since nothing shows that it
        // belongs to another program.
        const auto pid = window.pid.value_or(0);
        if (pid != 0 && pid != own_pid && is_recordable_window(window)) kept.push_back(window);
    }
    return kept;
}

}  // namespace recwin
