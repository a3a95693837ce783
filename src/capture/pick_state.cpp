/*
 * Holds the one pick record of the process with its lock, and derives pick windows from monitors
 * and numbers from window labels.
 */
#include "capture/pick_state.h"

#include <algorithm>
#include <charconv>

namespace capture {

std::mutex& pick_lock() {
    static std::mutex lock;
    return lock;
}

PickState& pick_state() {
    static PickState state;
    return state;
}

std::vector<PickTarget> pick_targets(const std::vector<lib::MonitorArea>& monitors) {
    std::vector<PickTarget> targets;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const double band = std::max(m.work.y - m.rect.y, 0);
        // Negative sizes become 0 before the cast, as -1 would turn into 4294967295. The band is
        // divided by the scale: 64 pixels at scale 2 give 32. The floor of 0.01 avoids dividing by
        // zero.
        targets.push_back({"capture-pick-" + std::to_string(i), m.rect.x, m.rect.y,
                           static_cast<std::uint32_t>(std::max(m.rect.w, 0)),
                           static_cast<std::uint32_t>(std::max(m.rect.h, 0)), m.scale, band / std::max(m.scale, 0.01),
                           nullptr});
    }
    return targets;
}

// The whole rest must be a number: "region-12" gives 12 and "region-+3" gives 3, while "region-",
// "region-3a" and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> numbered_label(std::string_view label, std::string_view prefix) {
    if (label.size() <= prefix.size() || !label.starts_with(prefix)) return std::nullopt;
    auto digits = label.substr(prefix.size());
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

}  // namespace capture
