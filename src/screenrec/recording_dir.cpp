#include "screenrec/recording_dir.h"

#include "platform/folders.h"

namespace screenrec {
namespace fs = std::filesystem;

fs::path recording_dir_from(const std::optional<fs::path>& videos, const std::optional<fs::path>& home) {
    if (videos && !videos->empty()) return *videos / "Velmora";
    if (home && !home->empty()) return *home / "Videos" / "Velmora";
    return fs::path("/") / "Velmora";
}

fs::path default_recording_dir() {
    return recording_dir_from(platform::user_dir(platform::UserDir::Videos), platform::home_dir());
}

}  // namespace screenrec
