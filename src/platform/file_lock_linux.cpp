#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/own_file.h"

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

lib::Status FileLock::write_note(std::string_view text) {
    if (::ftruncate(fd_, 0) != 0) return lib::fail(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return lib::fail(std::string(n < 0 ? std::strerror(errno) : "nothing written"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void FileLock::release() {
    if (fd_ < 0) return;
    // Unlinked first: whoever opens the name afterwards finds no file rather
    // than one nobody holds any longer.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

namespace {

// The file the descriptor holds is still the one under the name: a holder
// that let go unlinked it, and a new one may already hold a new file there.
bool still_named(int fd, const std::filesystem::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

lib::Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    for (;;) {
        // Close-on-exec: a helper process the holder starts must not keep the
        // lock after the holder is gone.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return lib::fail(std::string(std::strerror(errno)));
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 && still_named(fd, path)) return std::optional<FileLock>(FileLock(fd, path));
        const int error = errno;
        ::close(fd);
        if (locked == 0) continue;  // took a file already let go: the name's file is the one to lock
        if (error == EWOULDBLOCK) return std::optional<FileLock>();
        return lib::fail(std::string(std::strerror(error)));
    }
}

lib::Result<bool> lock_file_held(const std::filesystem::path& path) {
    int locked = 0;
    int error = 0;
    {
        // A FIFO or a link in a lock's place was never a recording's lock.
        const auto opened = open_own_file(path);
        if (!opened) return lib::fail(opened.error().message());
        do {
            locked = ::flock(opened->fd(), LOCK_SH | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        error = errno;
        // Its close lets the shared lock go, and leaves the file as it was.
    }
    if (locked == 0) return false;
    if (error == EWOULDBLOCK) return true;
    return lib::fail(std::string(std::strerror(error)));
}

}  // namespace platform
