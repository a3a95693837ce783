/*
 * Runs programs with their output captured, and watches this process's threads by name through
 * /proc. run_process forks, reads both pipes in one loop and reaps the child; run_tests_afresh
 * uses it to start the test binary again. The exec helpers build the null-terminated pointer
 * arrays that the exec calls expect.
 */
#include "support/process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testsupport {

// The result points into the strings of `argv`, which must stay alive and unchanged until the
// exec.
std::vector<char*> exec_argv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

std::vector<char*> exec_env(const std::vector<std::string>& extra) {
    std::vector<char*> vars;
    const auto overridden = [&](std::string_view var) {
        for (const auto& e : extra)
            if (var.substr(0, var.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
        return false;
    };
    // An overridden variable is left out, not just followed by the new one: with a name present
    // twice, getenv would usually find the old value.
    for (char** var = environ; *var; ++var)
        if (!overridden(*var)) vars.push_back(*var);
    for (const auto& e : extra) vars.push_back(const_cast<char*>(e.c_str()));
    vars.push_back(nullptr);
    return vars;
}

// argv[0] must be a path, as execv does not search PATH. A program that cannot be started shows up
// as exit code 127.
ProcessResult run_process(const std::vector<std::string>& argv) {
    // Built before the fork: if other threads run, the child may not safely allocate memory.
    const auto args = exec_argv(argv);
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Both pipes are served in the same loop; reading one to its end first could hang once the
    // program fills the other.
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    int status = 0;
    bool exited = false;
    // Read until both pipes close, or, once the program has ended, until they
    // hold nothing more: a process it left behind (a browser engine's helper
    // still winding down) may keep them open long after.
    while (open_fds > 0) {
        // Checked before the poll, so whatever the program wrote is already in the pipes when
        // `exited` turns true. Once reaped, the id is not waited for again.
        if (!exited) exited = ::waitpid(pid, &status, WNOHANG) == pid;
        // The 200 ms limit lets a silent program's end be noticed; after it, zero just takes what
        // is left.
        if (::poll(fds, 2, exited ? 0 : 200) <= 0) {
            if (exited) break;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the closing loop below does too.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    // Closed pipes do not mean the program has ended; it may shut its outputs and run on.
    if (!exited) ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult run_tests_afresh(const std::string& filter) {
    return run_process({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter});
}

bool thread_running(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string comm;
        // A thread that ends during the walk leaves `comm` empty and so does not match.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

bool thread_gone(const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Looks before checking the clock, so even a zero limit gets one look.
    while (thread_running(name)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
