#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

// Flushes a file's data to the disk.
std::error_code sync_file(int fd);
// Flushes a folder's entries, so a rename inside it survives a power cut.
std::error_code sync_dir(const std::filesystem::path& dir);
// Bytes available to the calling user on the volume of `path`.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

}  // namespace platform
