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

// What tells one version of a file from another without reading it: a
// rewrite in place changes the time or size, a replacing rename the inode;
// the change time moves with any write or change of rights, even when the
// program that wrote kept the size and set the modification time back.
struct FileStamp {
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};
// None when the file's metadata cannot be read (it is missing, for one).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Why the calling user cannot read `path` now: opened and its first byte
// read; none when it reads.
std::optional<std::error_code> read_refusal(const std::filesystem::path& path);

}  // namespace platform
