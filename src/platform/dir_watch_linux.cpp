#include "platform/dir_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

// Every change that can alter an entry's presence, size or time.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events after which the names no longer tell everything.
constexpr std::uint32_t kLostEvents = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

lib::Result<DirWatch, std::error_code> DirWatch::open(const std::filesystem::path& dir) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return lib::fail(std::error_code(errno, std::generic_category()));
    if (::inotify_add_watch(fd, dir.c_str(), kWatchedEvents) < 0) {
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return lib::fail(ec);
    }
    return DirWatch(fd);
}

DirWatch::DirWatch(DirWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lost_(std::exchange(other.lost_, true)) {}

DirWatch& DirWatch::operator=(DirWatch&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        lost_ = std::exchange(other.lost_, true);
    }
    return *this;
}

DirWatch::~DirWatch() {
    if (fd_ >= 0) ::close(fd_);
}

DirChanges DirWatch::take() {
    DirChanges out;
    alignas(inotify_event) char buf[16384];
    while (fd_ >= 0 && !lost_) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            lost_ = true;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // An event without a name is about the folder itself (its rights, for one).
            if ((e->mask & kLostEvents) || e->len == 0) {
                lost_ = true;
                break;
            }
            out.names.emplace_back(e->name);
        }
    }
    out.unknown = fd_ < 0 || lost_;
    std::sort(out.names.begin(), out.names.end());
    out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
    return out;
}

bool DirWatch::quiet() const {
    if (fd_ < 0 || lost_) return false;
    pollfd pending{fd_, POLLIN, 0};
    return ::poll(&pending, 1, 0) == 0;
}

}  // namespace platform
