#pragma once
// A plug-in filter's saved settings: "VLV2" files for VST2 plug-ins (a chunk
// or the parameter values), "VLV3" files for VST3 plug-ins (component and
// controller state). Read before the plug-in starts, written by the editor.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vst_host {

class Vst2Plugin;
class Vst3Plugin;

inline constexpr std::uint64_t kMaxStateBytes = 0x10000000;

// No path, a missing file or one that is not a regular file: no state.
lib::Result<std::optional<std::string>> read_state_file(const std::optional<std::filesystem::path>& path);

lib::Status apply_vst2_state(Vst2Plugin& plugin, std::string_view bytes);
std::string capture_vst2_state(Vst2Plugin& plugin);
std::string encode_vst2_state(std::int32_t program, const std::optional<std::string>& chunk,
                              const std::vector<float>& values);
std::vector<float> le_f32_values(std::string_view bytes);

lib::Status apply_vst3_state(Vst3Plugin& plugin, std::string_view bytes);
std::string capture_vst3_state(Vst3Plugin& plugin);
std::string encode_vst3_state(std::string_view component, std::string_view controller);

// Writes the state beside its place and renames it over; prints "vl-saved".
lib::Status save_state(const std::filesystem::path& path, std::string_view bytes);
lib::Status save_vst3_state(const std::filesystem::path& path, Vst3Plugin& plugin);
lib::Result<void, std::error_code> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// "<system message> (os error N)", the form of every file error the host reports.
std::string os_error_text(const std::error_code& ec);

}  // namespace vst_host
