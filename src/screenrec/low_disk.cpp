/*
 * Decides whether the disks have room for a recording and shows the low-disk view when they do
 * not. Free bytes become minutes through the preset's hourly rate, and a volume is short when it
 * misses either the byte floor or the minute floor. The view measures the folder of the short
 * volume again, so its figures are those of the moment it is shown.
 */
#include "screenrec/low_disk.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "config/config.h"
#include "recwin/view.h"
#include "screenrec/recording_dir.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace screenrec {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMinimumFree = 5'000'000'000;
constexpr double kMinimumMinutes = 5.0;

// For the "high" preset five minutes need about 3.3 GB with the reserve, so the 5 GB floor
// decides; the minute floor takes over only above 36 GB an hour.
bool short_of(std::optional<std::uint64_t> free_bytes, const QualityPreset& preset) {
    if (!free_bytes) return false;
    return *free_bytes < kMinimumFree || minutes_left(*free_bytes, preset) < kMinimumMinutes;
}

}  // namespace

const char* volume_text(Volume volume) { return volume == Volume::App ? "App" : "Recordings"; }

// "high" gives 7.0 * 2 + 1.3824 = 15.3824.
double recording_rate(const QualityPreset& preset) { return preset.gb_per_hour * 2 + 1.0368 + 0.3456; }

// The subtraction is done in double, so less than 2 GB free gives negative minutes instead of
// wrapping round. 10 GB at "medium" gives 8 / 6.3824 * 60, about 75 minutes.
double minutes_left(std::uint64_t free_bytes, const QualityPreset& preset) {
    return (static_cast<double>(free_bytes) - 2'000'000'000.0) / 1'000'000'000.0 / recording_rate(preset) * 60;
}

std::optional<Volume> short_volume(std::optional<std::uint64_t> recordings_free, std::optional<std::uint64_t> app_free,
                                   const QualityPreset& preset) {
    if (short_of(recordings_free, preset)) return Volume::Recordings;
    if (short_of(app_free, preset)) return Volume::App;
    return std::nullopt;
}

std::string disk_label(const fs::path& path) {
    if (path.empty()) return "";
    std::error_code ec;
    fs::path at = fs::weakly_canonical(path, ec);
    if (ec) at = path;
    // The mount point: the highest folder still on the device of the path's nearest existing folder.
    struct stat own {};
    fs::path mount = at;
    // A folder not created yet has no device number, so the climb stops at its nearest existing
    // parent.
    while (::stat(mount.c_str(), &own) != 0) {
        if (mount == mount.root_path() || mount.parent_path().empty()) return path.string();
        mount = mount.parent_path();
    }
    // With /home on its own device, /home/u/Videos climbs to /home and stops there, since / has
    // another st_dev.
    while (mount != mount.root_path()) {
        struct stat parent {};
        const fs::path up = mount.parent_path();
        if (::stat(up.c_str(), &parent) != 0 || parent.st_dev != own.st_dev) break;
        mount = up;
    }
    return mount.string();
}

}  // namespace screenrec

namespace recwin {

void low_disk_view(lib::App& app, const std::string& phase, std::optional<double> minutes, screenrec::Volume volume) {
    const auto settings = config::load();
    const std::filesystem::path folder =
            volume == screenrec::Volume::App ? paths::data_dir() : screenrec::configured_recording_dir(settings);
    const auto free_bytes = fsutil::free_space(folder);
    nlohmann::json shown_minutes = nullptr;
    if (minutes) {
        const double m = std::round(std::max(*minutes, 1.0));
        // The double literal rounds to 2^64, which no uint64 holds; casting such a value would be
        // undefined, so it saturates.
        shown_minutes =
                m >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(m);
    }
    // 4 260 000 000 free bytes show as 4.3; an unknown free space shows as 0.
    set_view(app, {{"view", "low_disk"},
                   {"phase", phase},
                   {"minutes", shown_minutes},
                   {"volume", screenrec::volume_text(volume)},
                   {"disk", screenrec::disk_label(folder)},
                   {"free_gb", free_bytes ? std::round(static_cast<double>(*free_bytes) / 1e8) / 10 : 0.0},
                   {"need_gb", 5}});
}

}  // namespace recwin
