#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/work_ranges.h"

namespace platform {
namespace {

// Below this many entries one thread stats them all; above, a few share the
// work: a stat is a system call each, and a folder of ten thousand entries
// otherwise spends most of its listing time waiting on them one by one.
constexpr std::size_t kParallelFrom = 1024;
constexpr unsigned kMaxStatThreads = 4;

void stat_item(int dir_fd, bool follow_links, DirItem& item) {
    struct stat st {};
    const bool ok = ::fstatat(dir_fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && S_ISLNK(st.st_mode)) {
        item.is_link = true;
        struct stat target {};
        if (follow_links && ::fstatat(dir_fd, item.name.c_str(), &target, 0) == 0) st = target;
    }
    if (!ok) {
        item.stat_failed = true;
        return;
    }
    item.size = static_cast<std::uint64_t>(st.st_size);
    item.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    item.is_dir = S_ISDIR(st.st_mode);
}

void stat_range(int dir_fd, bool follow_links, std::vector<DirItem>& items, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) stat_item(dir_fd, follow_links, items[i]);
}

void stat_all(int dir_fd, bool follow_links, std::vector<DirItem>& items) {
    for_ranges(items.size(), kParallelFrom, kMaxStatThreads,
               [&](std::size_t from, std::size_t to) { stat_range(dir_fd, follow_links, items, from, to); });
}

}  // namespace

lib::Result<DirListing, std::error_code> list_dir(const std::filesystem::path& dir, bool follow_links) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return lib::fail(std::error_code(errno, std::generic_category()));
    DirListing out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno) out.broken = std::error_code(errno, std::generic_category());
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.items.push_back(DirItem{.name = e->d_name});
    }
    stat_all(::dirfd(d), follow_links, out.items);
    ::closedir(d);
    return out;
}

std::optional<DirItem> look_up_item(const std::filesystem::path& dir, const std::string& name, bool follow_links) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt
                                                   : std::optional{DirItem{.name = name, .stat_failed = true}};
    DirItem item{.name = name};
    struct stat st {};
    const bool gone =
            ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (!gone) stat_item(fd, follow_links, item);
    ::close(fd);
    if (gone) return std::nullopt;
    return item;
}

}  // namespace platform
