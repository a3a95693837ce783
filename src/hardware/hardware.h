#pragma once
// The hardware key stored beside every speed measurement, so results taken on
// other hardware are ignored, and the display adapters it names. Asked afresh
// on every call; never fails (missing pieces have fixed replacement texts).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware.h"

namespace hardware {

// "<processor description>|threads=<logical processors>|gpu=<gpu_list>".
std::string identity(const platform::HardwareRoots& roots = {});

// Entries "<device id>:<adapter name>" (the name alone without an id), one per
// attached display, sorted by bytes and joined with ";"; "unknown-gpu" when none.
std::string gpu_list(const platform::HardwareRoots& roots = {});

// The adapter name of the first entry of gpu_list, trimmed; "" when none.
std::string gpu_name(const platform::HardwareRoots& roots = {});

// The pieces, from what the system told.
std::string identity_of(const std::optional<std::string>& cpu_description, unsigned logical_processors,
                        const std::string& gpu_list);
std::string gpu_list_of(const std::vector<platform::DisplayOutput>& outputs);
std::string gpu_name_of(std::string_view gpu_list);

}  // namespace hardware
