#pragma once
// Who owns a compression's work file. The process compressing holds a lock
// beside it that names its data folder; a start on a copy of that folder (its
// journal names the same work file) or on another data folder leaves the work
// file alone while the owner lives, and after its death as long as the
// owner's folder still keeps its journal.
#include <cstdint>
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
    // Its dead owner noted on the lock that the program's exit cut it short.
    bool cut_by_exit = false;
};

// Decides on the work file of a journal entry of the data folder `data_dir`.
WorkClaim claim_work(const std::filesystem::path& part, const std::filesystem::path& data_dir);

// A compression of `source` this process runs, from before its journal entry
// is written until it ends: the start's pick-up leaves its entry to it.
class RunningCompression {
public:
    explicit RunningCompression(std::filesystem::path source);
    ~RunningCompression();
    RunningCompression(const RunningCompression&) = delete;
    RunningCompression& operator=(const RunningCompression&) = delete;

    // hold_work for this compression, kept until it ends.
    lib::Status hold(const std::filesystem::path& part, const std::filesystem::path& data_dir);

private:
    std::uint64_t id_;
};

// Whether this process runs a compression of `source`.
bool runs_here(const std::filesystem::path& source);

// Notes on the lock of every compression this process runs that the exit
// cuts it short, and keeps those locks to the process's end, so the note
// outlives the compressions' own clean-up. Called before the exit stops them.
void note_exit();

}  // namespace compress
