// The fatal-signal handler. Everything reachable from on_fatal_signal must be
// async-signal-safe: no allocation, no stdio, no locks of the program. What it
// needs beyond the signal's own facts is prepared at install time.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/crash_text.h"
#include "platform/crash.h"
#include "platform/thread_name.h"

namespace platform {
namespace {

// SIGTRAP: a library's own fatal error (GLib's g_error) stops at a breakpoint.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Handlers that were in place before ours; written once at install.
struct sigaction g_previous[kSignalCount];

std::atomic<const char*> g_log_path{nullptr};
std::atomic<CrashLineWriter> g_write_line{nullptr};
std::atomic<bool> g_unhandled_cpp{false};

// The executable's own path: dladdr only knows it by argv[0], which may be
// relative or made up.
char g_exe_path[PATH_MAX] = {};
std::atomic<void*> g_exe_base{nullptr};
// The main thread's kernel name. Threads inherit it when created, so a thread
// still carrying it was never named.
char g_main_comm[17] = {};

std::size_t alt_stack_bytes() {
    std::size_t bytes = 64 * 1024;
#ifdef _SC_MINSIGSTKSZ
    const long min = ::sysconf(_SC_MINSIGSTKSZ);
    if (min > 0) bytes = std::max(bytes, static_cast<std::size_t>(min) * 4);
#endif
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

int signal_index(int sig) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig) return static_cast<int>(i);
    }
    return -1;
}

// The module holding `ip` and the offset into it, or the raw address.
void locate(std::uintptr_t ip, platform::CrashFacts& facts) {
    facts.address = ip;
    Dl_info dl{};
    if (ip == 0 || ::dladdr(reinterpret_cast<void*>(ip), &dl) == 0 || !dl.dli_fbase) return;
    const bool is_exe = dl.dli_fbase == g_exe_base.load() && g_exe_path[0] != '\0';
    facts.module_path = is_exe ? g_exe_path : (dl.dli_fname ? dl.dli_fname : "");
    facts.address = ip - reinterpret_cast<std::uintptr_t>(dl.dli_fbase);
}

// The crashing thread's name, or nullptr. `scratch` holds a kernel name.
const char* thread_name(char (&scratch)[17]) {
    const char* own = platform::thread_name();
    if (own && *own) return own;
    if (::syscall(SYS_gettid) == ::getpid()) return "main";
    std::memset(scratch, 0, sizeof scratch);
    if (::prctl(PR_GET_NAME, scratch, 0, 0, 0) != 0 || scratch[0] == '\0') return nullptr;
    return std::strcmp(scratch, g_main_comm) == 0 ? nullptr : scratch;
}

// After the line is written the process must still die of the signal. A
// handler that was there before us gets its turn first; if it returns, the
// fault is treated as fatal all the same rather than retried forever.
void pass_on(int sig, siginfo_t* info, void* context) {
    const int i = signal_index(sig);
    if (i >= 0) {
        const struct sigaction& prev = g_previous[i];
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
            prev.sa_handler(sig);
        }
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while we run; delivered with the default action on return.
    ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    std::uintptr_t ip = 0;
    std::uintptr_t sp = 0;
    std::uint64_t page_fault_error = 0;
#if defined(__x86_64__)
    if (const auto* uc = static_cast<const ucontext_t*>(context)) {
        ip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
        page_fault_error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
    }
#elif defined(__aarch64__)
    if (const auto* uc = static_cast<const ucontext_t*>(context)) {
        ip = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
        sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
    }
#endif
    // si_code > 0: raised by the kernel for a fault, so si_addr is meaningful
    // (not a kill() or raise() from somewhere).
    const bool fault = info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS);
    const auto fault_address = fault ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    const bool overflow = sig == SIGSEGV && fault && sp != 0 && platform::looks_like_stack_overflow(fault_address, sp);

    platform::CrashFacts facts;
    facts.code = platform::crash_code_for_signal(sig, overflow, g_unhandled_cpp.load());
    locate(ip, facts);
    char kernel_name[17];
    facts.thread_name = thread_name(kernel_name);
    if (fault && !overflow) {
        facts.has_access = true;
        facts.access = platform::access_kind_from_page_fault(page_fault_error);
        facts.access_address = fault_address;
    }

    // On the signal stack, not static: two threads may crash at once.
    char text[1024];
    platform::format_crash_text(facts, text, sizeof text);
    const char* path = g_log_path.load();
    if (const auto write = g_write_line.load(); path && write) write(path, "CRASH", text);

    errno = saved_errno;
    pass_on(sig, info, context);
}

void capture_process_facts() {
    const ssize_t n = ::readlink("/proc/self/exe", g_exe_path, sizeof g_exe_path - 1);
    g_exe_path[n > 0 ? n : 0] = '\0';
    Dl_info dl{};
    if (const auto entry = ::getauxval(AT_ENTRY); entry != 0 && ::dladdr(reinterpret_cast<void*>(entry), &dl) != 0) {
        g_exe_base.store(dl.dli_fbase);
    }
    // /proc/self/comm is the main thread's name whichever thread reads it.
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = ::read(fd, g_main_comm, sizeof g_main_comm - 1);
        ::close(fd);
        std::size_t len = got > 0 ? static_cast<std::size_t>(got) : 0;
        while (len > 0 && g_main_comm[len - 1] == '\n') --len;
        g_main_comm[len] = '\0';
    }
}

}  // namespace

void note_unhandled_cpp_exception() noexcept { g_unhandled_cpp.store(true); }

void install_crash_handlers(const char* log_path, CrashLineWriter write_line) {
    g_write_line.store(write_line);
    // Replaced copies are kept, never freed: a handler on another thread may
    // be reading the old one while it is replaced.
    static auto* copies = new std::vector<const char*>();
    const char* wanted = log_path ? log_path : "";
    const char* current = g_log_path.load();
    if (!current || std::strcmp(current, wanted) != 0) {
        copies->push_back(::strdup(wanted));
        g_log_path.store(copies->back());
    }

    static std::once_flag once;
    std::call_once(once, [] {
        capture_process_facts();
        // The main thread's stack lives as long as the process.
        static ThreadSignalStack* main_stack = new ThreadSignalStack();
        (void)main_stack;

        struct sigaction act {};
        act.sa_sigaction = on_fatal_signal;
        act.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A second fatal signal while the line is written waits; a fault of
        // the same kind inside the handler kills the process outright.
        sigemptyset(&act.sa_mask);
        for (const int sig : kSignals) sigaddset(&act.sa_mask, sig);
        for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &act, &g_previous[i]);
    });
}

ThreadSignalStack::ThreadSignalStack() noexcept {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    const std::size_t usable = alt_stack_bytes();
    void* mem = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) return;
    // Guard page below: a handler that runs off its stack faults instead of
    // writing over a neighbour.
    ::mprotect(mem, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mem) + page;
    ss.ss_size = usable;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, &previous_) != 0) {
        ::munmap(mem, usable + page);
        return;
    }
    mapping_ = mem;
    mapping_size_ = usable + page;
    installed_ = true;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (!installed_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK)) return;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    if (current.ss_sp == static_cast<char*>(mapping_) + page) {
        if (previous_.ss_flags & SS_DISABLE) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        } else {
            previous_.ss_flags = 0;
            ::sigaltstack(&previous_, nullptr);
        }
    }
    ::munmap(mapping_, mapping_size_);
}

}  // namespace platform
