#pragma once
// Who owns a compression's work file. The process compressing holds a lock
// beside it that names its data folder; a start on a copy of that folder (its
// journal names the same work file) or on another data folder leaves the work
// file alone while the owner lives, and after its death as long as the
// owner's folder still keeps its journal.
#include <filesystem>
#include <optional>

#include "lib/result.h"
#include "platform/file_lock.h"

namespace compress {

// "<work file>.lock" beside the work file, the name cut short as
// fsutil::fitted_name does.
std::filesystem::path work_lock_path(const std::filesystem::path& part);

// Held by a compression while it writes `part`, noting `data_dir` as the owner.
lib::Result<platform::FileLock> hold_work(const std::filesystem::path& part, const std::filesystem::path& data_dir);

struct WorkClaim {
    enum class Kind {
        Own,        // this folder's, or nobody's any more: settle it under `lock`
        Elsewhere,  // a dead compression of another data folder that still keeps its journal
        Live,       // a live process still compresses into it
    };
    Kind kind = Kind::Own;
    std::optional<platform::FileLock> lock;
};

// Decides on the work file of a journal entry of the data folder `data_dir`.
WorkClaim claim_work(const std::filesystem::path& part, const std::filesystem::path& data_dir);

}  // namespace compress
