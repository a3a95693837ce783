#include "capture/window_state.h"

#include <chrono>

#include "lib/threads.h"

namespace capture {

void destroy_hidden_later(lib::App& app, std::string label, const std::atomic<std::uint64_t>& generation,
                          std::uint64_t seen) {
    lib::spawn_thread("", [&app, &generation, label = std::move(label), seen] {
        app.clock().sleep_for(std::chrono::seconds(60));
        if (generation.load() != seen) return;
        // A window whose visibility cannot be read goes too.
        if (!app.has_window(label) || app.window_visible(label).value_or(false)) return;
        (void)app.destroy_window(label);
    }).detach();
}

}  // namespace capture
