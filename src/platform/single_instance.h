#pragma once
// One running instance per user: a lock file held for the life of the first
// process, and a local socket beside it through which a later launch hands
// over its arguments and working folder before it ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct Launch {
    std::vector<std::string> args;  // the program path first
    std::string cwd;
};

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Serves handed-over launches on a thread of its own until the lock is
    // destroyed; `on_launch` runs on that thread. Only launches of the same
    // user are taken.
    virtual void listen(std::function<void(Launch)> on_launch) = 0;
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a private
// per-user folder in the temporary folder.
lib::Result<std::filesystem::path> instance_dir();

// This process becomes the instance (a lock is returned), or the running
// instance takes `launch` (null is returned, and this process should end).
lib::Result<std::unique_ptr<InstanceLock>> claim_instance(const std::filesystem::path& dir, const Launch& launch);

// The working folder of this process, or "" when it cannot be had.
std::string current_dir();

}  // namespace platform
