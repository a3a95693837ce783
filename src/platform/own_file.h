#pragma once
// The one safe open of a file the program keeps for itself: a regular file
// only, never waited on (a FIFO or a device in its place is refused at once,
// before anything is read from it), and judged on what was opened, so that
// the descriptor checked is the one read.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "lib/result.h"

namespace platform {

// How a link at the file's name is taken.
enum class OwnLinks {
    // A file only the program writes: a link in its place was never it.
    Refuse,
    // A file a user may keep as a link (into a dotfiles folder): the regular
    // file it leads to is opened; a device it leads to is not even opened.
    Follow,
};

// An own file open for reading, with what it was when opened. Closes itself.
class OwnFile {
public:
    OwnFile() = default;
    OwnFile(OwnFile&& other) noexcept;
    OwnFile& operator=(OwnFile&& other) noexcept;
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;
    ~OwnFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    std::int64_t modified_ns() const { return modified_ns_; }
    std::uint32_t owner() const { return owner_; }
    std::uint32_t mode() const { return mode_; }
    // The descriptor is the caller's from now on.
    int release();

private:
    friend lib::Result<OwnFile, std::error_code> adopt_own_file(int fd);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t modified_ns_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t mode_ = 0;
};

// Errors: the system's (a missing file is ENOENT, a folder EISDIR, a link
// loop ELOOP), or not_regular_file().
lib::Result<OwnFile, std::error_code> open_own_file(const std::filesystem::path& path,
                                                    OwnLinks links = OwnLinks::Refuse);

// The same for the entry `name` of a folder open as `dir_fd`, a link never
// followed. `no_access_time` spares the update of the file's access time
// where the system allows it (only the file's owner may ask).
lib::Result<OwnFile, std::error_code> open_own_file_at(int dir_fd, const char* name, bool no_access_time = false);

// Why a FIFO, a device, a socket or a refused link is no own file.
std::error_code not_regular_file();

}  // namespace platform
