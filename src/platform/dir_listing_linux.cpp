#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Every entry but "." and "..", each put into the listing by `add`; then
// `done` with the folder still open.
template <typename Add, typename Done>
lib::Result<DirListing, std::error_code> read_entries(const std::filesystem::path& dir, Add add, Done done) {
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
        add(::dirfd(d), *e, out.items);
    }
    done(::dirfd(d), out.items);
    ::closedir(d);
    return out;
}

}  // namespace

lib::Result<DirListing, std::error_code> list_dir(const std::filesystem::path& dir, bool follow_links) {
    return read_entries(
            dir, [](int, const dirent& e, std::vector<DirItem>& items) { items.push_back(DirItem{.name = e.d_name}); },
            [&](int fd, std::vector<DirItem>& items) { stat_all(fd, follow_links, items); });
}

lib::Result<DirListing, std::error_code> list_names(const std::filesystem::path& dir) {
    const auto add = [](int fd, const dirent& e, std::vector<DirItem>& items) {
        DirItem item{.name = e.d_name};
        switch (e.d_type) {
            case DT_UNKNOWN:
                stat_item(fd, true, item);
                break;
            case DT_DIR:
                item.is_dir = true;
                break;
            case DT_LNK:
                item.is_link = true;
                item.unstated = true;
                break;
            default:
                item.unstated = true;
        }
        items.push_back(std::move(item));
    };
    return read_entries(dir, add, [](int, std::vector<DirItem>&) {});
}

bool keeps_fine_times(const std::filesystem::path& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    // An overlay (a container's own folders) takes its times from the file
    // system below it, and those it stands on are among these.
    constexpr long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kF2fs = 0xF2F52010, kTmpfs = 0x01021994,
                   kOverlay = 0x794C7630;
    const long type = static_cast<long>(fs.f_type);
    return type == kExt4 || type == kXfs || type == kBtrfs || type == kF2fs || type == kTmpfs || type == kOverlay;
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
