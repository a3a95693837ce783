#pragma once
// Fatal-signal handling behind lib::install_crash_filter.
#include <signal.h>

#include <cstddef>

namespace platform {

// Appends one line of the given level to the file at `path`; must be safe in a
// signal handler.
using CrashLineWriter = void (*)(const char* path, const char* level, const char* text) noexcept;

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP that
// write the CRASH line to `log_path` with `write_line` (the path is copied; its folder must already exist)
// and then let the process die of the signal. Also gives the calling thread a
// signal stack. Call from the main thread; calling again only updates the path.
void install_crash_handlers(const char* log_path, CrashLineWriter write_line);

// Marks the coming abort as the end of an uncaught C++ exception, so its CRASH
// line names that instead of a plain abort. Safe from any thread.
void note_unhandled_cpp_exception() noexcept;

// Gives the calling thread its own signal stack while the object lives, so a
// thread that overflows its stack can still run the crash handler.
class ThreadSignalStack {
public:
    ThreadSignalStack() noexcept;
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    stack_t previous_{};
    bool installed_ = false;
};

}  // namespace platform
