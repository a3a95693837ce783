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
    // The socket through which later launches reach this instance.
    virtual std::filesystem::path socket_path() const = 0;
};

// The data folder's one writer, held for the life of the process: a lock on
// a file in the folder that names the holder's pid and socket. The kernel
// drops the lock when the holder dies, however it dies.
class DataFolderLock {
public:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

private:
    int fd_;
};

struct DataFolderClaim {
    std::unique_ptr<DataFolderLock> lock;  // set: this process holds the folder
    bool handed_over = false;              // the holder took the launch
    long holder_pid = 0;                   // the holder, when neither (0: not known)
};

// Makes this process the data folder's writer, naming `own_socket` (may be
// empty) for later launches; or hands `launch` to the process that holds it;
// or, when that one cannot be reached, names it. A folder that does not exist
// yet is created.
lib::Result<DataFolderClaim> claim_data_folder(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& own_socket, const Launch& launch);

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a private
// per-user folder in the temporary folder.
lib::Result<std::filesystem::path> instance_dir();

// This process becomes the instance (a lock is returned), or the running
// instance takes `launch` (null is returned, and this process should end).
lib::Result<std::unique_ptr<InstanceLock>> claim_instance(const std::filesystem::path& dir, const Launch& launch);

// The working folder of this process, or "" when it cannot be had.
std::string current_dir();

}  // namespace platform
