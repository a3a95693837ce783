/*
 * Hides pills and destroys those that stay hidden for 90 s. Each label has a counter that hiding
 * and planning a release move on; a planned release remembers its number and goes ahead only if
 * the counter still shows it.
 */
#include "overlay/release.h"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "logs/log.h"

namespace overlay {

namespace {

constexpr auto kReleaseAfter = std::chrono::seconds(90);

std::mutex g_lock;
// Entries are never removed, so a label's count does not restart and an old plan cannot match a
// newer number.
std::map<std::string, std::uint64_t> g_generations;

void release_if_still_hidden(lib::App& app, const std::string& label) {
    if (!app.has_window(label)) return;
    // A visibility that cannot be read counts as hidden.
    if (app.window_visible(label).value_or(false)) return;
    (void)app.destroy_window(label);
    logs::info("плашка «" + label + "» освободила память");
}

}  // namespace

std::uint64_t next_generation(const std::string& label) {
    std::lock_guard lock(g_lock);
    return ++g_generations[label];
}

std::uint64_t current_generation(const std::string& label) {
    std::lock_guard lock(g_lock);
    const auto it = g_generations.find(label);
    return it == g_generations.end() ? 0 : it->second;
}

void hide_window(lib::App& app, const std::string& label) {
    (void)next_generation(label);
    if (app.has_window(label)) app.hide_window(label);
}

void release_later(lib::App& app, const std::string& label) {
    // A plan made as number 5 does nothing if a later hide has moved the label to 6.
    const std::uint64_t generation = next_generation(label);
    try {
        std::thread([&app, label, generation] {
            std::this_thread::sleep_for(kReleaseAfter);
            if (current_generation(label) == generation)
                (void)lib::with_installed_app(app, [&app, &label] { release_if_still_hidden(app, label); });
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the hidden window simply stays.
    }
}

}  // namespace overlay
