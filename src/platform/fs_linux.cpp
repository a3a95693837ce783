/*
 * Wraps the POSIX calls for flushing, free space and file metadata, reporting a failed call
 * through the return value. The functions share no state, and those that open a descriptor close
 * it before returning.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform {

std::error_code sync_file(int fd) {
    if (::fsync(fd) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code sync_dir(const std::filesystem::path& dir) {
    // The parent path of a bare file name is empty, so empty stands for the current folder.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    return ec;
}

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of
    // 4096 give 4096000 bytes.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

std::optional<std::error_code> read_refusal(const std::filesystem::path& path) {
    // Non-blocking: a FIFO put in a file's place answers at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    char byte = 0;
    std::optional<std::error_code> refused;
    // A directory opens for reading but fails here with EISDIR. An empty file returns 0 and counts
    // as readable, as does a FIFO with nothing to read yet (EAGAIN).
    if (::read(fd, &byte, 1) < 0 && errno != EAGAIN) refused = std::error_code(errno, std::generic_category());
    ::close(fd);
    return refused;
}

}  // namespace platform
