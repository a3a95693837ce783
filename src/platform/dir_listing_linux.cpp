#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

lib::Result<DirListing, std::error_code> list_dir(const std::filesystem::path& dir, bool follow_links) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return lib::fail(std::error_code(errno, std::generic_category()));
    const int fd = ::dirfd(d);
    DirListing out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno) out.broken = std::error_code(errno, std::generic_category());
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        DirItem item;
        item.name = e->d_name;
        struct stat st {};
        bool ok = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (ok && S_ISLNK(st.st_mode)) {
            item.is_link = true;
            struct stat target {};
            if (follow_links && ::fstatat(fd, e->d_name, &target, 0) == 0) st = target;
        }
        if (!ok) {
            item.stat_failed = true;
        } else {
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            item.is_dir = S_ISDIR(st.st_mode);
        }
        out.items.push_back(std::move(item));
    }
    ::closedir(d);
    return out;
}

}  // namespace platform
