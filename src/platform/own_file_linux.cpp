/*
 * Opens files without blocking and judges them by fstat on the descriptor itself. Both open
 * functions hand their descriptor to adopt_own_file, which returns an OwnFile only for a regular
 * file. From then on the OwnFile closes the descriptor, unless it is moved from or released.
 */
#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace platform {
namespace {

class OwnFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "own file"; }
    std::string message(int) const override { return "не обычный файл (канал, устройство или ссылка)"; }
};

// Must be called before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// No open waits: a FIFO opens at once here and is refused by its kind after.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

std::error_code not_regular_file() {
    // An error_code keeps a pointer to its category and compares by that address, so there has to
    // be a single lasting instance. The value 1 makes the error test as true.
    static const OwnFileCategory category;
    return {1, category};
}

// The source is left with -1, so just one of the two closes the descriptor.
OwnFile::OwnFile(OwnFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      modified_ns_(other.modified_ns_),
      owner_(other.owner_),
      mode_(other.mode_) {}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten unclosed.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        modified_ns_ = other.modified_ns_;
        owner_ = other.owner_;
        mode_ = other.mode_;
    }
    return *this;
}

OwnFile::~OwnFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the destructor closes nothing; size, owner and the rest stay readable.
int OwnFile::release() { return std::exchange(fd_, -1); }

// Takes an opened descriptor as an own file when it is a regular one.
lib::Result<OwnFile, std::error_code> adopt_own_file(int fd) {
    OwnFile file;
    // Owned before the checks, so each failing return below closes it.
    file.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return lib::fail(last_error());
    if (S_ISDIR(st.st_mode)) return lib::fail(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return lib::fail(not_regular_file());
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    file.modified_ns_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    file.owner_ = st.st_uid;
    file.mode_ = st.st_mode;
    return file;
}

lib::Result<OwnFile, std::error_code> open_own_file(const std::filesystem::path& path, OwnLinks links) {
    int flags = kOpenFlags;
    if (links == OwnLinks::Refuse) {
        flags |= O_NOFOLLOW;
    } else if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Opening some devices has effects of its own.
        return lib::fail(not_regular_file());
    }
    const int fd = ::open(path.c_str(), flags);
    // With O_NOFOLLOW a link at the name fails as ELOOP, hence the refusal; when links are
    // followed, ELOOP is passed on as the system's error.
    if (fd < 0) return lib::fail(errno == ELOOP && links == OwnLinks::Refuse ? not_regular_file() : last_error());
    return adopt_own_file(fd);
}

lib::Result<OwnFile, std::error_code> open_own_file_at(int dir_fd, const char* name, bool no_access_time) {
    constexpr int kFlags = kOpenFlags | O_NOFOLLOW;
    int fd = no_access_time ? ::openat(dir_fd, name, kFlags | O_NOATIME) : -1;
    // O_NOATIME fails with EPERM for a file of another owner, so the open is retried without it.
    // When it was not asked for, errno is not consulted, as no call has set it yet.
    if (fd < 0 && (!no_access_time || errno == EPERM)) fd = ::openat(dir_fd, name, kFlags);
    if (fd < 0) return lib::fail(errno == ELOOP ? not_regular_file() : last_error());
    return adopt_own_file(fd);
}

}  // namespace platform
