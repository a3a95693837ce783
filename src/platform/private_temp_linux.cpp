/*
 * Derives one folder name from the temporary base and the user's id, and checks that folder before
 * handing it out. A lookup stops at the check; the creating path makes the folder first and, if
 * the check fails, takes a randomly named one beside it. New subfolders go inside whichever folder
 * that path returned.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/private_temp.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A folder we may use: a real folder (not a link), ours, closed to others.
bool usable(const fs::path& dir) {
    // lstat does not follow a link, so a link fails the directory test wherever it leads.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Mode 0755 leaves 055 under the mask, so the folder is tightened to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

fs::path temp_base() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp && fs::path(tmp).is_absolute()) ? fs::path(tmp) : fs::path("/tmp");
}

fs::path own_dir() { return temp_base() / ("velmora-" + std::to_string(::getuid())); }

}  // namespace

std::optional<fs::path> existing_private_temp_dir() {
    const fs::path dir = own_dir();
    if (!usable(dir)) return std::nullopt;
    return dir;
}

lib::Result<fs::path, std::error_code> private_temp_dir() {
    const fs::path dir = own_dir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return lib::fail(last_error());
    if (usable(dir)) return dir;
    // mkdtemp picks a new name each time, so repeated fallbacks yield different folders.
    std::string pattern = (dir.string() + "-XXXXXX");
    if (!::mkdtemp(pattern.data())) return lib::fail(last_error());
    return fs::path(pattern);
}

lib::Result<fs::path, std::error_code> new_private_temp_folder(std::string_view prefix) {
    const auto base = private_temp_dir();
    if (!base) return base;
    std::string pattern = (*base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return lib::fail(last_error());
    return fs::path(pattern);
}

}  // namespace platform
