#pragma once
// Global shortcut texts: modifiers and one key joined by "+", parsed into a
// value that compares equal for texts differing in case, spacing or the order
// of the modifiers.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace platform {

enum ShortcutModifier : unsigned { kModShift = 1, kModCtrl = 2, kModAlt = 4, kModSuper = 8 };

struct Shortcut {
    unsigned modifiers = 0;
    std::string key;  // the X keysym name: "space", "a", "F5", "KP_Add"…

    bool operator==(const Shortcut&) const = default;
    // One text per shortcut, usable as a map key.
    std::string id() const { return std::to_string(modifiers) + "+" + key; }
};

// Error texts go into "непонятная комбинация «…» (…)".
lib::Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace platform
