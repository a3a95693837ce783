#pragma once
// Runs a program to its end and captures what it printed; waits for this
// process's own threads.
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exit_code = -1;  // -1 when it died of a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs argv[0] with the current environment (tests set theirs via TempEnv).
ProcessResult run_process(const std::vector<std::string>& argv);
// Runs the tests `filter` names ("Suite.Name") of this test program in a
// fresh process of their own, with the current environment.
ProcessResult run_tests_afresh(const std::string& filter);

// The pointers execv takes, null-terminated, built before a fork: a forked
// child of a threaded test may not allocate (another thread can hold the
// allocator's lock, and the child would wait for it forever).
std::vector<char*> exec_argv(const std::vector<std::string>& argv);
// The same for execve's environment: this process's, with `extra`
// ("NAME=value") in place of the variables of those names. The pointers
// live as long as `extra` and the environment stay as they are.
std::vector<char*> exec_env(const std::vector<std::string>& extra);

// Whether a thread of this process is named `name` (the kernel keeps 15 bytes).
bool thread_running(const std::string& name);
// Waits until no thread of this process is named `name`; false when one still
// is after `limit`. A detached thread still running when the test process
// ends would have the leak check count what it holds.
bool thread_gone(const std::string& name, std::chrono::milliseconds limit);

}  // namespace testsupport
