#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {
std::mutex g_override_lock;
std::optional<std::filesystem::path> g_override;

std::string sys_text(int err) { return std::system_category().message(err); }

// Below-normal priority: niceness 10, never below what the program already has.
int below_normal_nice() {
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    return std::max(errno == 0 ? own : 0, 10);
}

// Forks every child, so the children's parent-death signal is tied to a
// thread that lives as long as the program.
class Spawner {
public:
    static Spawner& instance() {
        // Never destroyed: children may still be started while statics unwind.
        static Spawner* spawner = new Spawner();
        return *spawner;
    }

    template <class F>
    auto run(F body) -> decltype(body()) {
        std::packaged_task<decltype(body())()> task(std::move(body));
        auto result = task.get_future();
        {
            std::lock_guard lock(lock_);
            tasks_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        ::pthread_setname_np(::pthread_self(), "vl-spawner");
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

struct Pipe {
    Fd read;
    Fd write;
};

lib::Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return lib::fail(sys_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct Prepared {
    std::string program;
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::string cwd;
    bool has_cwd = false;
    int nice = 0;
    bool below_normal = false;
};

// What the child does between its start and exec, all decided before it.
struct ChildStart {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // nullptr: the program's own
    bool below_normal;
    int nice;
    pid_t parent;
    int in, out, err;  // 0, 1, 2 when inherited
    int report;        // gets the errno when exec fails
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void child_fails(const ChildStart& s, int err) {
    (void)::syscall(SYS_write, s.report, &err, sizeof err);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined"))) long raw_dup(int from, int to) {
    return from == to ? 0 : ::syscall(SYS_dup3, from, to, 0);
}

// Runs in the child while it still shares the program's memory (the parent
// thread waits until exec): raw system calls only, nothing that allocates,
// locks or touches the sanitizers' state. Its handlers are its own, so the
// ones the program installed are reset before any signal is let in.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* arg) {
    const auto& s = *static_cast<const ChildStart*>(arg);
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    };
    ::syscall(SYS_setpgid, 0, 0);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != s.parent)
        ::syscall(SYS_exit_group, 127);  // the program died before the signal was armed
    if (s.below_normal) ::syscall(SYS_setpriority, PRIO_PROCESS, 0, s.nice);
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelAction old{};
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, 8) != 0) continue;
        if (old.handler == SIG_DFL || (old.handler == SIG_IGN && sig != SIGPIPE)) continue;
        KernelAction dfl{};
        dfl.handler = SIG_DFL;
        ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, 8);
    }
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    long err = 0;
    if (raw_dup(s.in, 0) < 0 || raw_dup(s.out, 1) < 0 || raw_dup(s.err, 2) < 0) err = errno;
    if (!err && s.cwd && ::syscall(SYS_chdir, s.cwd) != 0) err = errno;
    if (err) child_fails(s, static_cast<int>(err));
    // Descriptors opened elsewhere without close-on-exec stay ours.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    ::syscall(SYS_execve, s.program, s.argv, s.envp);
    child_fails(s, errno);
}

// Starts the child without copying the program's memory: a fork of a large
// process copies its page tables, which took hundreds of milliseconds on a
// busy machine and held every child's start back by as much. Signals stay
// blocked in this thread until the child has its own handlers reset.
pid_t clone_child(ChildStart& start) {
    constexpr std::size_t kStack = 64 * 1024;
    static char* const stack = static_cast<char*>(std::aligned_alloc(64, kStack));  // the spawner's only
    if (!stack) {
        errno = ENOMEM;
        return -1;
    }
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    const pid_t pid = ::clone(child_main, stack + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return pid;
}

lib::Result<Child> fork_child(const ChildSpec& launch) {
    Prepared p;
    p.program = launch.program.string();
    p.strings.reserve(launch.args.size() + 1);
    p.strings.push_back(p.program);
    for (const auto& a : launch.args) p.strings.push_back(a);
    for (auto& s : p.strings) p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
    if (launch.cwd) {
        p.cwd = launch.cwd->string();
        p.has_cwd = true;
    }
    if (launch.below_normal) {
        p.nice = below_normal_nice();
        p.below_normal = true;
    }

    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return lib::fail(sys_text(errno));
    Pipe in, out, err;
    if (launch.in == ChildInput::Pipe) {
        auto made = make_pipe();
        if (!made) return lib::fail(made.error());
        in = std::move(*made);
    }
    if (launch.in == ChildInput::FromFd && launch.in_fd < 0) return lib::fail("no input descriptor for the child");
    if (launch.out == ChildOutput::Pipe) {
        auto made = make_pipe();
        if (!made) return lib::fail(made.error());
        out = std::move(*made);
        // Best effort: the system may cap it (fs/pipe-max-size).
        if (launch.out_pipe_bytes > 0) ::fcntl(out.read.get(), F_SETPIPE_SZ, static_cast<int>(launch.out_pipe_bytes));
    }
    if (launch.err == ChildOutput::Pipe) {
        auto made = make_pipe();
        if (!made) return lib::fail(made.error());
        err = std::move(*made);
    }
    if ((launch.out == ChildOutput::ToFd && launch.out_fd < 0) ||
        (launch.err == ChildOutput::ToFd && launch.err_fd < 0))
        return lib::fail("no output descriptor for the child");
    auto report = make_pipe();  // carries the child's errno when exec fails
    if (!report) return lib::fail(report.error());

    const pid_t parent = ::getpid();
    const int null_raw = null_fd.get();
    const auto output_fd = [null_raw](ChildOutput kind, const Pipe& pipe, int given, int inherited) {
        switch (kind) {
            case ChildOutput::Pipe:
                return pipe.write.get();
            case ChildOutput::Null:
                return null_raw;
            case ChildOutput::ToFd:
                return given;
            case ChildOutput::Inherit:
                break;
        }
        return inherited;
    };
    const int out_w = output_fd(launch.out, out, launch.out_fd, 1);
    const int err_w = output_fd(launch.err, err, launch.err_fd, 2);
    const int in_r = launch.in == ChildInput::Pipe     ? in.read.get()
                     : launch.in == ChildInput::FromFd ? launch.in_fd
                     : launch.in == ChildInput::Null   ? null_raw
                                                       : 0;
    const int report_w = report->write.get();

    ChildStart start{p.program.c_str(),
                     p.argv.data(),
                     environ,
                     p.has_cwd ? p.cwd.c_str() : nullptr,
                     p.below_normal,
                     p.nice,
                     parent,
                     in_r,
                     out_w,
                     err_w,
                     report_w};
    const pid_t pid = clone_child(start);
    if (pid < 0) return lib::fail(sys_text(errno));
    ::setpgid(pid, pid);  // either side may win the race; both set the same group
    report->write.reset();
    in.read.reset();
    out.write.reset();
    err.write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return lib::fail(sys_text(child_errno));
    }
    Child child;
    child.pid = static_cast<std::uint32_t>(pid);
    child.in = std::move(in.write);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

}  // namespace

void set_executable_path_for_tests(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(g_override_lock);
    g_override = std::move(path);
}

std::optional<std::filesystem::path> executable_path() {
    {
        std::lock_guard lock(g_override_lock);
        if (g_override) return g_override;
    }
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::uint64_t> ms_since_process_start() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields are counted from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22; ++i) fields >> field;  // up to the start time, field 22
    unsigned long long ticks = 0;
    const long per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!(fields >> ticks) || per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const std::uint64_t now_ms =
            static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    const std::uint64_t start_ms = ticks * 1000 / static_cast<std::uint64_t>(per_second);
    return now_ms > start_ms ? now_ms - start_ms : 0;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

lib::Result<std::size_t> read_some(const Fd& fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return lib::fail(sys_text(errno));
    }
}

lib::Result<void> write_all(const Fd& fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd.get(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lib::fail(sys_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void lower_this_thread_priority() {
    // On Linux the niceness belongs to the thread: this one alone is lowered.
    (void)::setpriority(PRIO_PROCESS, 0, below_normal_nice());
}

void lower_child_priority(std::uint32_t pid) {
    // On Linux the niceness belongs to each thread: the child's decoder threads as well.
    const int nice = below_normal_nice();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
        if (tid > 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
}

lib::Result<Child> spawn_child(const ChildSpec& launch) {
    return Spawner::instance().run([&launch] { return fork_child(launch); });
}

std::string describe(const ExitStatus& status) {
    if (!status.signalled) return "exit code: " + std::to_string(status.code);
    std::string text = "signal: " + std::to_string(status.code);
    if (const char* name = ::sigabbrev_np(status.code)) text += std::string(" (SIG") + name + ")";
    return text;
}

lib::Result<ExitStatus> wait_child(std::uint32_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(static_cast<pid_t>(pid), &status, 0) >= 0) break;
        if (errno != EINTR) return lib::fail(sys_text(errno));
    }
    if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
    return ExitStatus{false, WEXITSTATUS(status)};
}

std::optional<std::string> process_exe_name(std::uint32_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    std::ifstream comm(proc + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) return name;
    return std::nullopt;
}

std::vector<std::uint32_t> running_pids() {
    std::vector<std::uint32_t> pids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        try {
            pids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
        } catch (...) {
            // Out of range: no process of ours.
        }
    }
    return pids;
}

lib::Result<std::optional<ExitStatus>> try_wait_child(std::uint32_t pid) {
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended < 0) return lib::fail(sys_text(errno));
    if (ended == 0) return std::optional<ExitStatus>();
    if (WIFSIGNALED(status)) return std::optional<ExitStatus>(ExitStatus{true, WTERMSIG(status)});
    return std::optional<ExitStatus>(ExitStatus{false, WEXITSTATUS(status)});
}

void kill_child(std::uint32_t pid) {
    if (pid == 0) return;
    if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace platform
