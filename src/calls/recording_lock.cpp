#include "calls/recording_lock.h"

#include <string>
#include <string_view>

#include "screenrec/work_files.h"

namespace calls {
namespace fs = std::filesystem;

namespace {
// "<stem>.lock": the work file's suffix.
constexpr std::string_view kLock = "lock";
}  // namespace

fs::path recording_lock_path(const fs::path& recording) { return screenrec::work_file(recording, kLock); }

lib::Result<platform::FileLock> hold_recording(const fs::path& recording) {
    auto taken = platform::try_lock_file(recording_lock_path(recording));
    if (!taken) return lib::fail("не заблокировать файлы записи: " + taken.error());
    if (!*taken) return lib::fail("файлы записи заняты другим процессом");
    return std::move(**taken);
}

bool lies_in_folder(const fs::path& file, const fs::path& folder) {
    if (!file.is_absolute() || file.filename().empty()) return false;
    std::error_code file_ec, folder_ec;
    const auto where = fs::weakly_canonical(file.parent_path(), file_ec);
    const auto own = fs::weakly_canonical(folder, folder_ec);
    return !file_ec && !folder_ec && where == own;
}

std::vector<std::string> abandoned_recording_stems(const fs::path& folder) {
    const std::string suffix = "." + std::string(kLock);
    std::vector<std::string> stems;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        if (const auto held = platform::lock_file_held(it->path()); held && !*held)
            stems.push_back(name.substr(0, name.size() - suffix.size()));
    }
    return stems;
}

void drop_abandoned_lock(const fs::path& folder, const std::string& stem) {
    // Taken, then let go: letting go removes it, and a holder keeps it.
    (void)platform::try_lock_file(folder / (stem + "." + std::string(kLock)));
}

RecoveryClaim claim_for_recovery(const fs::path& file, const fs::path& own_folder) {
    if (!lies_in_folder(file, own_folder)) return {};
    auto taken = platform::try_lock_file(recording_lock_path(file));
    // A lock file that cannot even be made (its folder gone, say) is held by
    // no one: what is left of the recording is this folder's to settle.
    if (!taken) return {RecoveryClaim::Kind::Own, std::nullopt};
    if (!*taken) return {RecoveryClaim::Kind::Live, std::nullopt};
    return {RecoveryClaim::Kind::Own, std::move(*taken)};
}

}  // namespace calls
