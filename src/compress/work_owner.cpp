#include "compress/work_owner.h"

#include <system_error>

#include "storage/fsutil.h"

namespace compress {
namespace fs = std::filesystem;
namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code a_ec, b_ec;
    const auto x = fs::weakly_canonical(a, a_ec);
    const auto y = fs::weakly_canonical(b, b_ec);
    return !a_ec && !b_ec && x == y;
}

// The data folder a dead owner noted, when it is another one that still
// keeps a journal: its own next start settles the work file.
bool owned_elsewhere(const fs::path& note, const fs::path& data_dir) {
    const auto owner = fsutil::read_work_file(note, 64 * 1024);
    if (!owner || owner->empty()) return false;
    const fs::path folder(*owner);
    std::error_code ec;
    return folder.is_absolute() && !same_folder(folder, data_dir) &&
           fs::is_regular_file(fs::symlink_status(folder / "compressing.json", ec));
}

}  // namespace

fs::path work_lock_path(const fs::path& part) {
    return part.parent_path() / fsutil::fitted_name(part.parent_path(), "", part.filename().string(), ".lock");
}

lib::Result<platform::FileLock> hold_work(const fs::path& part, const fs::path& data_dir) {
    auto taken = platform::try_lock_file(work_lock_path(part));
    if (!taken) return lib::fail("не заблокировать файл сжатия: " + taken.error());
    if (!*taken) return lib::fail("файл сжатия занят другим процессом: " + part.string());
    std::error_code ec;
    const auto owner = fs::weakly_canonical(data_dir, ec);
    if (auto noted = (*taken)->write_note((ec ? data_dir : owner).string()); !noted)
        return lib::fail("не записать владельца файла сжатия: " + noted.error());
    return std::move(**taken);
}

WorkClaim claim_work(const fs::path& part, const fs::path& data_dir) {
    const fs::path lock = work_lock_path(part);
    // Looked at without taking the lock: a lock let go takes its file, and
    // with it the note that tells a dead owner's folder, away.
    if (owned_elsewhere(lock, data_dir)) return {WorkClaim::Kind::Elsewhere, std::nullopt};
    auto taken = platform::try_lock_file(lock);
    // A lock that cannot even be made (a read-only folder) is held by no one.
    if (!taken) return {};
    if (!*taken) return {WorkClaim::Kind::Live, std::nullopt};
    return {WorkClaim::Kind::Own, std::move(*taken)};
}

}  // namespace compress
