/*
 * Watches one folder through inotify and reports files that finished being written or were moved
 * in. open() builds the object only once the watch is in place, so wait() always has a descriptor
 * to poll, which the destructor closes. wait() polls once, then drains the queue;
 * arrival_time_ns() works apart from the watch.
 */
#include "platform/folder_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

lib::Result<std::unique_ptr<FolderEvents>> FolderEvents::open(const std::filesystem::path& folder) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return lib::fail("inotify недоступен: " + system_text(errno));
    constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(fd, folder.c_str(), kMask) < 0) {
        // close() may overwrite errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        return lib::fail(folder.string() + ": " + system_text(err));
    }
    return std::unique_ptr<FolderEvents>(new FolderEvents(fd, folder));
}

FolderEvents::~FolderEvents() { ::close(fd_); }

lib::Result<std::vector<std::filesystem::path>> FolderEvents::wait(std::chrono::milliseconds timeout) {
    std::vector<std::filesystem::path> files;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) return lib::fail("ожидание событий папки: " + system_text(errno));
    // A timeout and an interrupting signal both give an empty list, not an error.
    if (ready <= 0) return files;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            // The descriptor is non-blocking, so EAGAIN means the queue is empty and ends the
            // drain.
            if (errno == EAGAIN || errno == EINTR) break;
            return lib::fail("чтение событий папки: " + system_text(errno));
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: with len 16 and the 16-byte header, the next one starts 32
            // bytes on. Advancing here keeps the continue below from looping on the same record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                return lib::fail("папка удалена или перемещена: " + folder_.string());
            if (event->mask & IN_ISDIR || event->len == 0) continue;
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) files.push_back(folder_ / event->name);
        }
    }
    return files;
}

std::optional<std::int64_t> arrival_time_ns(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Moving a file in keeps its old modification time, while the change time usually moves on:
    // with 100 and 500 the result is 500.
    return std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
}

}  // namespace platform
