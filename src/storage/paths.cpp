#include "storage/paths.h"

#include <cstdlib>

namespace paths {

std::filesystem::path data_dir() {
    namespace fs = std::filesystem;
    // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Velmora";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "Velmora";
    return fs::path(".") / "Velmora";
}

std::filesystem::path protect_key_file() { return data_dir() / ".key"; }

}  // namespace paths
