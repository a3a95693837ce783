#pragma once
// Hidden capture windows are kept for reuse and destroyed later unless
// their family was opened again meanwhile.
#include <atomic>
#include <cstdint>
#include <string>

#include "lib/app.h"

namespace capture {

// After 60 s, destroys the window if `generation` still equals `seen` and the
// window is still hidden or its visibility cannot be read.
void destroy_hidden_later(lib::App& app, std::string label, const std::atomic<std::uint64_t>& generation,
                          std::uint64_t seen);

}  // namespace capture
