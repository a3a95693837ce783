#pragma once
// Which interrupted recordings a start may repair: only those of its own data
// folder that no live process is still writing. A copied or moved data folder
// keeps history entries naming another folder's files, and a copy taken while
// a call records names files that call still writes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/file_lock.h"

namespace calls {

// "<stem>.lock" beside the recording's work files.
std::filesystem::path recording_lock_path(const std::filesystem::path& recording);

// Held by a recording from before its history entry is written until its
// finish is done, so no recovery rewrites or removes its files meanwhile.
lib::Result<platform::FileLock> hold_recording(const std::filesystem::path& recording);

// Whether `file` lies directly in `folder`, both resolved as far as they exist
// (links followed, "." and ".." taken out).
bool lies_in_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

struct RecoveryClaim {
    enum class Kind {
        Own,        // this folder's, nobody writes it: repair it under `lock`
        Elsewhere,  // its files lie in another data folder: never touched
        Live,       // a live process still holds it: left to that process
    };
    Kind kind = Kind::Elsewhere;
    std::optional<platform::FileLock> lock;
};

// The work stems of the recordings in `folder` whose lock file no live
// process holds: each was cut off before its finish let the lock go (a kill,
// a power cut), whatever the history's own lists say of it.
std::vector<std::string> abandoned_recording_stems(const std::filesystem::path& folder);

// Removes the lock of `stem` in `folder` unless someone holds it: a lock that
// no unfinished entry names is one no start could ever settle.
void drop_abandoned_lock(const std::filesystem::path& folder, const std::string& stem);

// Decides on the recording `file` of an interrupted history entry for the
// data folder whose recordings lie in `own_folder`.
RecoveryClaim claim_for_recovery(const std::filesystem::path& file, const std::filesystem::path& own_folder);

}  // namespace calls
