#pragma once
// The monitors a screen recording can capture, in a stable order, with the
// identifier the pages send back and a display name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screens.h"

namespace screenrec {

struct DxgiOutput {
    std::uint32_t index = 0;  // adapter * 256 + output
    std::string name;
    std::optional<std::string> model;
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    std::uint32_t adapter = 0;  // the X screen's provider: always 0 for one X screen
    std::uint32_t output = 0;   // the monitor's position in the server's list
    std::uint16_t rotation = 0;
    bool primary = false;
};

// The monitors of the display; empty (and a warning logged) without one.
std::vector<DxgiOutput> dxgi_outputs();

// The list from the server's monitors: sorted by x, y, adapter, output and named.
std::vector<DxgiOutput> outputs_from(const std::vector<platform::XMonitor>& monitors);

// A monitor's own name with control and invisible characters dropped, blanks
// collapsed, and at most 40 characters (39 and "…" when longer).
std::string clean_model_name(const std::string& raw);

}  // namespace screenrec
