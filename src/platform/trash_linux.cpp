/*
 * Moves a file to the Trash by asking GIO first, and does the move itself only when GIO answers
 * that the file name is too long. That second path picks the Trash on the file's own file system,
 * writes the record under info, then renames the file into files under a shortened name. Nothing
 * is copied, so the Trash has to share a device with the file. No state is kept between calls.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

namespace platform {
namespace {
namespace fs = std::filesystem;

// The home Trash, as the freedesktop Trash names it.
fs::path home_trash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data && fs::path(data).is_absolute()) return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share" / "Trash";
}

// The Trash may not exist yet, so this climbs to the nearest ancestor that does and gives its
// device; nullopt when nothing is left to climb.
std::optional<dev_t> device_of(fs::path path) {
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
    return st.st_dev;
}

// The top folder of the file system holding `path`.
fs::path top_dir(const fs::path& path, dev_t device) {
    fs::path top = path;
    // The root is its own parent, which ends the loop. With a disk mounted at /mnt/usb, a start in
    // /mnt/usb/a stops at /mnt/usb, because /mnt is on another device.
    for (fs::path up = path.parent_path(); up != top; up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

// The outcome of the creation is ignored: what counts is that a real folder of this user's stands
// there afterwards. lstat makes a link in its place fail.
bool make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The Trash a file on this file system goes to, and the folder its recorded
// path is relative to (empty: the path is recorded whole).
std::optional<std::pair<fs::path, fs::path>> trash_for(const fs::path& file) {
    struct stat st {};
    // lstat judges a link by where the link itself lies, since the rename later moves the link and
    // not its target.
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    const fs::path home = home_trash();
    if (device_of(home) == st.st_dev) return std::pair{home, fs::path()};
    const fs::path top = top_dir(file.parent_path(), st.st_dev);
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared .Trash counts only when it is sticky and no link.
    struct stat shared {};
    if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX))
        return std::pair{top / ".Trash" / uid, top};
    return std::pair{top / (".Trash-" + uid), top};
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The desktop's own Trash refuses a name whose record would not fit: the file
// goes in under a shorter name, and its record keeps the whole original path,
// which is what a file manager restores it to.
bool trash_under_short_name(const fs::path& given) {
    std::error_code ec;
    const fs::path file = fs::absolute(given, ec);
    if (ec) return false;
    const auto trash = trash_for(file);
    if (!trash) return false;
    const auto& [dir, relative_to] = *trash;
    const fs::path files = dir / "files", info = dir / "info";
    if (!make_private_dir(files) || !make_private_dir(info)) return false;
    long name_max = ::pathconf(info.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    const std::string ending = ".trashinfo";
    const std::string name = file.filename().string();
    // For /mnt/usb/docs/a.txt with the top folder /mnt/usb the record says docs/a.txt; in the home
    // Trash it says the whole path.
    const std::string recorded = relative_to.empty() ? file.string() : file.lexically_relative(relative_to).string();
    // Escaping also turns a line break in a name into %0A, so the path stays on one line of the
    // record.
    char* escaped = g_uri_escape_string(recorded.c_str(), "/", FALSE);
    const std::string record =
            "[Trash Info]\nPath=" + std::string(escaped) + "\nDeletionDate=" + deletion_date() + "\n";
    g_free(escaped);
    for (int n = 1; n < 1000; ++n) {
        const std::string number = n == 1 ? "" : "." + std::to_string(n);
        // The record's name is the longer of the two, so it sets the limit: with 255 bytes, 245
        // remain for the first try and 243 once ".2" is added.
        std::size_t room = static_cast<std::size_t>(name_max) - ending.size() - number.size();
        // A cut inside a UTF-8 character moves back to its start: in a name of two-byte letters,
        // 245 becomes 244.
        std::size_t keep = std::min(room, name.size());
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        const std::string short_name = name.substr(0, keep) + number;
        if (short_name.empty()) return false;
        struct stat st {};
        // rename would silently replace a file already there, so a taken name moves on to the next
        // number.
        if (::lstat((files / short_name).c_str(), &st) == 0) continue;
        const fs::path record_path = info / (short_name + ending);
        // O_EXCL claims the name in one step, so two programs cannot both take it; only a name
        // already taken leads to another try.
        const int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        // The order matters: the file moves only after its record is written and closed without
        // error, and a failed move takes the record away again.
        if (::close(fd) != 0 || !written || ::rename(file.c_str(), (files / short_name).c_str()) != 0) {
            ::unlink(record_path.c_str());
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace

lib::Status move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    // If the short name fails too, GIO's original error is the one reported.
    if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_FILENAME_TOO_LONG &&
        trash_under_short_name(path)) {
        g_error_free(error);
        return {};
    }
    std::string text = "Система не переместила файл в Корзину (код " + std::to_string(error ? error->code : 0) + ")";
    if (error) {
        text += std::string(": ") + error->message;
        g_error_free(error);
    }
    return lib::fail(text);
}

}  // namespace platform
