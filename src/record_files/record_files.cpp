#include "record_files/record_files.h"

#include <system_error>

#include "lib/json_in.h"
#include "lib/text.h"
#include "storage/fsutil.h"
#include "logs/log.h"

namespace record_files {
namespace fs = std::filesystem;

std::string work_stem(const fs::path& video) {
    const std::string stem = video.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) return "Запись";
    // The longest ending a work file gets: the names fit beside a video of any legal name.
    const std::string longest = ".mic.clean.m4a";
    const std::string fitted = fsutil::fitted_name(work_dir_of(video), "", stem, longest);
    return fitted.substr(0, fitted.size() - longest.size());
}

fs::path work_dir_of(const fs::path& video) {
    const fs::path folder = video.has_parent_path() ? video.parent_path() : fs::path(".");
    return folder / kWorkDirName;
}

std::pair<fs::path, fs::path> camera_paths(const fs::path& video) {
    const fs::path work = work_dir_of(video);
    const std::string stem = work_stem(video);
    return {work / (stem + ".camera.mp4"), work / (stem + ".camera.json")};
}

fs::path clean_mic_path(const fs::path& video) { return work_dir_of(video) / (work_stem(video) + ".mic.clean.m4a"); }

std::optional<CameraInfo> read_camera_info(const fs::path& side_file) {
    constexpr std::uint64_t kMaxBytes = 4096;
    const auto bytes = fsutil::read_work_file(side_file, kMaxBytes);
    if (!bytes) {
        if (fsutil::is_refused_work_file(bytes.error()))
            fsutil::set_aside(side_file, "файл сведений о записи камеры", bytes.error());
        return std::nullopt;
    }
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& v = *parsed;
    const auto w = v.find("w"), h = v.find("h"), offset = v.find("offset_ms");
    if (w == v.end() || h == v.end() || offset == v.end()) return std::nullopt;
    if (!w->is_number_unsigned() || !h->is_number_unsigned() || !offset->is_number_integer()) return std::nullopt;
    const auto wide = w->get<std::uint64_t>(), high = h->get<std::uint64_t>();
    const auto shift = offset->is_number_unsigned() && offset->get<std::uint64_t>() > 600000
                               ? std::int64_t{600001}
                               : offset->get<std::int64_t>();
    if (wide < 16 || wide > 8192 || high < 16 || high > 8192 || shift < -600000 || shift > 600000) return std::nullopt;
    CameraInfo info;
    info.w = static_cast<std::uint32_t>(wide);
    info.h = static_cast<std::uint32_t>(high);
    info.offset_ms = shift;
    return info;
}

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
