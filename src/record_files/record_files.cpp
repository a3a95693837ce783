#include "record_files/record_files.h"

#include <system_error>

#include "lib/text.h"
#include "logs/log.h"

namespace record_files {
namespace fs = std::filesystem;

std::array<fs::path, 4> track_names(const fs::path& recording) {
    std::string stem = recording.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "Запись";
    const fs::path dir = recording.parent_path();
    return {dir / (stem + ".sys.m4a"), dir / (stem + ".mic.m4a"), dir / (stem + ".camera.mp4"),
            dir / (stem + ".camera.json")};
}

void migrate_track_files(const fs::path& recording) {
    const fs::path work = recording.parent_path() / kWorkDirName;
    for (const auto& side : track_names(recording)) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(side, ec))) continue;
        const fs::path dest = work / side.filename();
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        fs::create_directories(work, ec);
        fs::rename(side, dest, ec);
        if (ec) logs::warn("спутники ролика: " + side.string() + " не переехал: " + ec.message());
    }
}

}  // namespace record_files
