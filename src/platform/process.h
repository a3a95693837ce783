#pragma once
// The running program and the child processes it starts.
//
// Children run in a process group of their own and die with the program
// (a parent-death signal, set in the child). That signal follows the thread
// that forked, so every child is forked by one long-lived spawner thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

// Absolute path of the running executable, if the system tells it.
std::optional<std::filesystem::path> executable_path();
// Tests place the program elsewhere; nothing resets it but another call.
void set_executable_path_for_tests(std::optional<std::filesystem::path> path);
// Logical processors this process may use (its affinity mask, its control
// group's CPU quota); 0 when unknown.
unsigned logical_processors();
// Milliseconds on the monotonic clock since this process was started (its
// start as the kernel recorded it, in clock ticks); nothing when unreadable.
std::optional<std::uint64_t> ms_since_process_start();
// The file name of the process's program (/proc/<pid>/exe, else its comm);
// nothing when the process cannot be read.
std::optional<std::string> process_exe_name(std::uint32_t pid);

// The ids of every process the system lists now (/proc).
std::vector<std::uint32_t> running_pids();

// Distinct cores (package, core) among the processors this process may use,
// no more than its CPU quota allows; 0 when the topology cannot be read.
unsigned physical_cores();

// An owned file descriptor; closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// Reads what is there (blocking until something is); 0 at the end of the
// stream. Error: the system's text.
lib::Result<std::size_t> read_some(const Fd& fd, char* buffer, std::size_t size);

// Writes all of it (retrying short writes). A reader that went away is an
// error with the system's text (EPIPE), not a signal: SIGPIPE is ignored.
lib::Result<void> write_all(const Fd& fd, const char* data, std::size_t size);

// ToFd writes into `out_fd` / `err_fd` (a log file); the caller keeps its copy.
enum class ChildOutput { Null, Inherit, Pipe, ToFd };
// FromFd reads `in_fd` (another child's output, for a chain of stages).
enum class ChildInput { Null, Inherit, Pipe, FromFd };

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program's own name
    std::optional<std::filesystem::path> cwd;
    ChildInput in = ChildInput::Null;
    int in_fd = -1;  // with FromFd; the caller keeps and closes its own copy
    ChildOutput out = ChildOutput::Null;
    ChildOutput err = ChildOutput::Null;
    int out_fd = -1;            // with ToFd
    int err_fd = -1;            // with ToFd
    bool below_normal = false;  // niceness 10 (never lowered below the program's own)
    // Capacity asked for the output pipe (bytes; 0 keeps the system's 64 KiB).
    // A bulk stream read by a busy program needs room, or the child waits for
    // the reader after every 64 KiB.
    std::size_t out_pipe_bytes = 0;
};

struct Child {
    std::uint32_t pid = 0;
    Fd in;   // set when the launch asked for a pipe; drop it to end the child's input
    Fd out;  // set when the launch asked for a pipe
    Fd err;
};

// Starts the child; the error is the system's text (a missing program
// included: exec failures are reported back, not seen as an exit code).
lib::Result<Child> spawn_child(const ChildSpec& launch);

struct ExitStatus {
    bool signalled = false;
    int code = 0;  // exit code, or the signal number
    bool success() const { return !signalled && code == 0; }
};

// "exit code: 3", or "signal: 9 (SIGKILL)" for a child that a signal ended.
std::string describe(const ExitStatus& status);

// Starts a program that outlives this one: its own session, no parent-death
// signal, input and output on /dev/null, not among the children killed at
// exit. The error is the system's text, an exec failure included.
lib::Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Waits for the child to end and reaps it. Error: the system's text.
lib::Result<ExitStatus> wait_child(std::uint32_t pid);

// Reaps the child when it has ended, without waiting; nothing while it runs.
lib::Result<std::optional<ExitStatus>> try_wait_child(std::uint32_t pid);

// Lowers the calling thread to below-normal priority (niceness 10, never
// below the program's own), as below_normal does for a child: background
// work leaves the processors to the window first. Threads it starts from
// then on inherit it.
void lower_this_thread_priority();

// Lowers every thread of a running child to below-normal priority, as
// below_normal does at its start: work the user waits on first runs at
// normal priority, then leaves the processors to the window. Failures are
// ignored (a child that ended meanwhile has nothing to lower).
void lower_child_priority(std::uint32_t pid);

// Kills the child's whole process group. Only for children not yet reaped,
// so the id cannot belong to someone else. Failures are ignored.
void kill_child(std::uint32_t pid);

}  // namespace platform
