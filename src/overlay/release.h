#pragma once
// Hidden pills give their memory back: a window hidden for 90 s is destroyed,
// unless it was shown (or hidden) again meanwhile, which moves its generation on.
#include <cstdint>
#include <string>

#include "lib/app.h"

namespace overlay {

// The label's new generation: 1, 2, 3, … per label.
std::uint64_t next_generation(const std::string& label);
// The label's generation now (0 before the first).
std::uint64_t current_generation(const std::string& label);

// Hides the pill and moves its generation on, so nothing planned for it
// while it was shown (its settling) brings it back.
void hide_window(lib::App& app, const std::string& label);

// In 90 s destroys the window when it is still hidden and
// its generation has not moved; logs "плашка «…» освободила память". Returns at once.
void release_later(lib::App& app, const std::string& label);

}  // namespace overlay
