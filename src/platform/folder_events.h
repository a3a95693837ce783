#pragma once
// Files that become complete in one folder (written and closed, or moved in),
// as the folder watch needs them: inotify on Linux.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lib/result.h"

namespace platform {

class FolderEvents {
public:
    // Starts listening on `folder` (not its sub-folders).
    static lib::Result<std::unique_ptr<FolderEvents>> open(const std::filesystem::path& folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Waits up to `timeout` and returns the files completed meanwhile, in the
    // order the system reported them; empty when none. An error ends the watch
    // (the folder itself was removed or moved away, the descriptor failed).
    lib::Result<std::vector<std::filesystem::path>> wait(std::chrono::milliseconds timeout);

private:
    FolderEvents(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_;
    std::filesystem::path folder_;
};

// When a regular file arrived in its folder: the later of its last write and
// its last change of place (a file moved in keeps its old write time);
// nanoseconds since 1970. Nothing for a folder or a missing file.
std::optional<std::int64_t> arrival_time_ns(const std::filesystem::path& file);

}  // namespace platform
