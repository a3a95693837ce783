#include "storage/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "logs/log.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/own_file.h"
#include "storage/write_failure.h"

namespace fsutil {
namespace fs = std::filesystem;
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Errors of our own that have no errno of their own.
enum class FsutilError { MissingFileName = 1, TooLarge, Damaged, OtherOwner, Changed };

class FsutilCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "fsutil"; }
    std::string message(int code) const override {
        switch (static_cast<FsutilError>(code)) {
            case FsutilError::MissingFileName:
                return "у файла нет имени";
            case FsutilError::TooLarge:
                return "файл слишком велик для файла программы";
            case FsutilError::Damaged:
                return "повреждён: не то, что пишет программа";
            case FsutilError::OtherOwner:
                return "файл принадлежит другому пользователю — программа не заменяет чужой файл";
            case FsutilError::Changed:
                return "файл дописывался, пока читался";
        }
        return "fsutil";
    }
};

std::error_code fsutil_error(FsutilError error) {
    static const FsutilCategory category;
    return {static_cast<int>(error), category};
}

std::error_code missing_file_name() { return fsutil_error(FsutilError::MissingFileName); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Creates `dir` and its ancestors, or the error of the first failure.
std::error_code ensure_dir(const fs::path& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    return ec;
}

// Renames without ever replacing: EEXIST when `to` exists. File systems
// without the kernel's no-replace rename get a hard link and an unlink, which
// refuse an existing name the same way.
std::error_code rename_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

// Links followed one by one before a save gives up, as the kernel does.
constexpr int kLinkHops = 40;

// The new file takes the rights and the owner of the one it replaces; one
// the program cannot give back to its owner (a user's program over another
// user's file) is not written at all.
std::error_code take_owner_and_rights(int fd, const struct stat& kept) {
    if (kept.st_uid != ::geteuid()) {
        if (::fchown(fd, kept.st_uid, kept.st_gid) != 0) return fsutil_error(FsutilError::OtherOwner);
    } else if (kept.st_gid != ::getegid()) {
        // A group the user is not in is left as the folder gives it.
        (void)::fchown(fd, static_cast<uid_t>(-1), kept.st_gid);
    }
    if (::fchmod(fd, kept.st_mode & 07777) != 0) return last_error();
    return {};
}

// A file with other names (a hard link in a dotfiles folder) is written
// where it lies, so that every name keeps reading the same bytes.
SysStatus write_in_place(const fs::path& target, std::string_view bytes, const struct stat& kept) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return lib::fail(last_error());
    struct stat opened {};
    std::error_code ec;
    if (::fstat(fd, &opened) != 0)
        ec = last_error();
    else if (opened.st_ino != kept.st_ino || opened.st_dev != kept.st_dev || !S_ISREG(opened.st_mode))
        ec = platform::not_regular_file();
    else if (!write_all(fd, bytes) || ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        ec = last_error();
    else
        ec = platform::sync_file(fd);
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (ec) return lib::fail(ec);
    return {};
}

platform::OwnLinks own_links(Links links) {
    return links == Links::Follow ? platform::OwnLinks::Follow : platform::OwnLinks::Refuse;
}

// Up to `room` bytes of `fd` from where it stands into `into`: fewer only
// at the file's end.
lib::Result<std::size_t, std::error_code> read_up_to(int fd, char* into, std::size_t room) {
    std::size_t got = 0;
    while (got < room) {
        const ssize_t n = ::read(fd, into + got, room - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lib::fail(last_error());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// "stem (n).ext" of a wanted name: the extension from its last dot on.
fs::path numbered(const fs::path& folder, std::string_view name, int n) {
    if (n == 1) return folder / fs::path(std::string(name));
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
    return folder / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
}

// Offers the wanted name, then the numbered ones, to `take` until it succeeds
// or fails for another reason than a taken name.
template <class Take>
lib::Result<fs::path, std::error_code> claim_name(const fs::path& folder, std::string_view name, Take take) {
    for (int n = 1; n <= 999; ++n) {
        const fs::path candidate = numbered(folder, name, n);
        const std::error_code ec = take(candidate);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists) return lib::fail(ec);
    }
    return lib::fail(std::make_error_code(std::errc::file_exists));
}

}  // namespace

lib::Result<std::string, std::error_code> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lib::fail(last_error());
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

lib::Result<std::string, std::error_code> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lib::fail(last_error());
    auto out = read_all(fd);
    ::close(fd);
    return out;
}

lib::Result<int, std::error_code> open_work_file(const fs::path& path, Links links) {
    auto opened = platform::open_own_file(path, own_links(links));
    if (!opened) return lib::fail(opened.error());
    return opened->release();
}

lib::Result<platform::OwnFile, std::error_code> open_bounded_work_file(const fs::path& path, std::uint64_t limit,
                                                                       Links links) {
    auto opened = platform::open_own_file(path, own_links(links));
    if (opened && opened->size() > limit) return lib::fail(fsutil_error(FsutilError::TooLarge));
    return opened;
}

lib::Result<std::size_t, std::error_code> read_opened(const platform::OwnFile& file, char* into) {
    const auto got = read_up_to(file.fd(), into, static_cast<std::size_t>(file.size()));
    if (!got) return got;
    char more = 0;
    const auto after = read_up_to(file.fd(), &more, 1);
    if (!after) return lib::fail(after.error());
    if (*after > 0) return lib::fail(fsutil_error(FsutilError::Changed));
    return got;
}

lib::Result<std::string, std::error_code> read_work_file(const fs::path& path, std::uint64_t limit, Links links) {
    const auto opened = open_bounded_work_file(path, limit, links);
    if (!opened) return lib::fail(opened.error());
    // Read in place at its size; one written on meanwhile grows the string
    // while it stays within the limit.
    std::string out(static_cast<std::size_t>(opened->size()), '\0');
    std::size_t size = 0;
    for (;;) {
        const auto got = read_up_to(opened->fd(), out.data() + size, out.size() - size);
        if (!got) return lib::fail(got.error());
        size += *got;
        if (size < out.size()) break;
        if (out.size() >= limit) {
            char more = 0;
            const auto after = read_up_to(opened->fd(), &more, 1);
            if (!after) return lib::fail(after.error());
            if (*after > 0) return lib::fail(fsutil_error(FsutilError::TooLarge));
            break;
        }
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() + 65536)));
    }
    out.resize(size);
    return out;
}

SysStatus append_work_file(const fs::path& path, std::string_view bytes) {
    // A FIFO without a reader fails the open at once (ENXIO) instead of
    // waiting for one; with a reader it is refused by its kind.
    const int fd =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return lib::fail(errno == ELOOP || errno == ENXIO ? platform::not_regular_file() : last_error());
    struct stat st {};
    std::error_code ec;
    if (::fstat(fd, &st) != 0)
        ec = last_error();
    else if (!S_ISREG(st.st_mode))
        ec = platform::not_regular_file();
    else if (!write_all(fd, bytes))
        ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (ec) return lib::fail(ec);
    return {};
}

bool is_too_large(const std::error_code& error) { return error == fsutil_error(FsutilError::TooLarge); }

bool is_refused_work_file(const std::error_code& error) {
    return error == platform::not_regular_file() || error == fsutil_error(FsutilError::TooLarge);
}

bool is_unusable_work_file(const std::error_code& error) {
    return error != std::errc::no_such_file_or_directory && error != std::errc::is_a_directory;
}

std::error_code damaged_work_file() { return fsutil_error(FsutilError::Damaged); }

bool set_aside(const fs::path& file, std::string_view what, const std::error_code& why) {
    return set_aside(file, what, storage::read_reason(why));
}

bool set_aside(const fs::path& file, std::string_view what, std::string_view why) {
    const std::string head = std::string(what) + " не читается (" + std::string(why) + ")";
    const auto moved = move_to_free_name(file, file.parent_path(), file.filename().string() + ".broken");
    if (moved)
        logs::warn(head + " — отложен в " + moved->filename().string());
    else
        logs::warn(head + " и не отложен: " + storage::write_reason(moved.error()));
    return moved.ok();
}

std::string fitted_name(const fs::path& folder, std::string_view prefix, std::string_view name,
                        std::string_view suffix) {
    // The limit of the nearest folder that exists; 255 bytes where none answers.
    long name_max = -1;
    for (fs::path at = folder.empty() ? fs::path(".") : folder; name_max < 0; at = at.parent_path()) {
        name_max = ::pathconf(at.c_str(), _PC_NAME_MAX);
        if (name_max >= 0 || !at.has_relative_path()) break;
    }
    if (name_max < 0) name_max = 255;
    std::size_t room = static_cast<std::size_t>(name_max);
    // A path of PATH_MAX bytes counts its terminating NUL.
    const std::size_t folder_bytes = folder.empty() ? 0 : folder.native().size() + 1;
    if (folder_bytes < PATH_MAX) room = std::min(room, PATH_MAX - 1 - folder_bytes);
    const std::size_t fixed = prefix.size() + suffix.size();
    std::size_t keep = name.size();
    if (fixed + keep > room) {
        keep = room > fixed ? room - fixed : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        if (keep == 0 && !name.empty()) {
            // Too little room for even one character: the system will say so.
            keep = 1;
            while (keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) ++keep;
        }
    }
    return std::string(prefix) + std::string(name.substr(0, keep)) + std::string(suffix);
}

fs::path next_temp_name(const fs::path& target) {
    const std::string ending =
            "." + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    return target.parent_path() / fitted_name(target.parent_path(), "", target.filename().string(), ending);
}

lib::Result<int, std::error_code> create_temp_beside(const fs::path& target, fs::path& temp) {
    if (auto ec = ensure_dir(target.parent_path())) return lib::fail(ec);
    if (!target.has_filename() || target.filename() == "..") return lib::fail(missing_file_name());
    for (;;) {
        temp = next_temp_name(target);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return lib::fail(last_error());
    }
}

SysStatus commit_temp(int fd, const fs::path& temp, const fs::path& target) {
    std::error_code ec = platform::sync_file(fd);
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
    if (ec) {
        ::unlink(temp.c_str());
        return lib::fail(ec);
    }
    // The rename is durable once the folder's entry is on disk; a failure here
    // leaves a correct file, so it is not reported.
    platform::sync_dir(target.parent_path());
    return {};
}

WriteTarget write_target(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (at == path) return {path, {}};
            if (errno != ENOENT) return {at, last_error()};
            // The file a link leads to is not there yet: it is made where the
            // link says, as an editor makes it, when its folder is there.
            struct stat folder {};
            if (::stat(at.parent_path().c_str(), &folder) != 0) return {at, last_error()};
            if (!S_ISDIR(folder.st_mode)) return {at, std::make_error_code(std::errc::not_a_directory)};
            return {at, {}};
        }
        if (!S_ISLNK(st.st_mode)) {
            if (at != path && !S_ISREG(st.st_mode)) return {at, platform::not_regular_file()};
            return {at, {}};
        }
        if (hops == kLinkHops) return {at, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
        char led_to[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), led_to, sizeof led_to);
        if (n < 0) return {at, last_error()};
        const fs::path next(std::string(led_to, static_cast<std::size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
}

SysStatus write_atomic(const fs::path& path, std::string_view bytes, Links links) {
    const auto led_to = links == Links::Follow ? write_target(path) : WriteTarget{path, {}};
    if (led_to.error) return lib::fail(led_to.error);
    const fs::path& target = led_to.place;
    // A file the user keeps is written over as it is: its rights, its owner
    // and its other names stay, and one the user may not write is left.
    struct stat kept {};
    const bool keeps = links == Links::Follow && ::stat(target.c_str(), &kept) == 0 && S_ISREG(kept.st_mode);
    if (keeps && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return lib::fail(last_error());
    if (keeps && kept.st_nlink > 1) return write_in_place(target, bytes, kept);
    fs::path temp;
    auto fd = create_temp_beside(target, temp);
    if (!fd) return lib::fail(fd.error());
    std::error_code ec;
    if (keeps) ec = take_owner_and_rights(*fd, kept);
    if (!ec && !write_all(*fd, bytes)) ec = last_error();
    if (ec) {
        ::close(*fd);
        ::unlink(temp.c_str());
        return lib::fail(ec);
    }
    return commit_temp(*fd, temp, target);
}

SysStatus rename_retry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (int attempt = 1; attempt <= 30; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0) {
            if (attempt > 1) logs::info("файл был занят, переименован с попытки " + std::to_string(attempt));
            return {};
        }
        ec = last_error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lib::fail(ec);
}

lib::Result<fs::path, std::error_code> free_name(const fs::path& folder, std::string_view name) {
    return claim_name(folder, name, [](const fs::path& candidate) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec)) ? std::make_error_code(std::errc::file_exists)
                                                             : std::error_code{};
    });
}

lib::Result<fs::path, std::error_code> move_to_free_name(const fs::path& from, const fs::path& folder,
                                                         std::string_view name) {
    auto moved = claim_name(folder, name, [&from](const fs::path& candidate) { return rename_new(from, candidate); });
    if (moved) platform::sync_dir(folder);
    return moved;
}

lib::Result<fs::path, std::error_code> write_new(const fs::path& folder, std::string_view name,
                                                 std::string_view bytes) {
    fs::path temp;
    auto fd = create_temp_beside(folder / fs::path(std::string(name)), temp);
    if (!fd) return lib::fail(fd.error());
    std::error_code ec = write_all(*fd, bytes) ? platform::sync_file(*fd) : last_error();
    if (::close(*fd) != 0 && !ec) ec = last_error();
    if (!ec) {
        auto moved = move_to_free_name(temp, folder, name);
        if (moved) return moved;
        ec = moved.error();
    }
    ::unlink(temp.c_str());
    return lib::fail(ec);
}

std::optional<std::uint64_t> free_space(const fs::path& path) { return platform::free_bytes(path); }

std::string human_size(std::uint64_t bytes) {
    if (bytes < 1'000'000'000ULL) {
        const auto mb = std::max<long long>(1, std::llround(static_cast<double>(bytes) / 1e6));
        return std::to_string(mb) + " МБ";
    }
    // printf rounds the exact binary value, so true halves go to the even digit.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
    std::string s(buf);
    if (const auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    return s + " ГБ";
}

fs::path desktop_dir() {
    if (auto dir = platform::user_dir(platform::UserDir::Desktop)) return *dir;
    if (auto home = platform::home_dir()) return *home / "Desktop";
    return "/";
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_plain_folder_path(const fs::path& path) {
    const std::string s = path.string();
    if (s.find("://") != std::string::npos || s.find('%') != std::string::npos) return false;
    return path.is_absolute();
}

SysStatus probe_writable(const fs::path& folder) {
    // A probe left behind by an earlier run proves nothing: always write a fresh one.
    const std::string base = ".velmora-write-test-" + std::to_string(::getpid());
    for (std::uint64_t n = 0;; ++n) {
        const fs::path probe = folder / (n == 0 ? base : base + "-" + std::to_string(n));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return lib::fail(last_error());
        }
        const bool wrote = write_all(fd, "ok");
        const auto ec = wrote ? std::error_code{} : last_error();
        ::close(fd);
        ::unlink(probe.c_str());
        if (ec) return lib::fail(ec);
        return {};
    }
}

}  // namespace fsutil
