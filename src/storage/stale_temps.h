#pragma once
// Temporary files that atomic writes of an earlier run left behind when the
// program was killed mid-write.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace storage {

// Whether a file name is one an atomic write gives its temporary file:
// "<name>.<pid>-<counter>.tmp".
bool is_atomic_temp_name(std::string_view name);

// Removes such files last written before `run_started`, in `data_dir` and the
// folders directly inside it (where the program's atomic writes land).
// Returns how many were removed; a file that cannot be removed is skipped.
std::size_t clear_stale_temps(const std::filesystem::path& data_dir, std::filesystem::file_time_type run_started);

}  // namespace storage
