/*
 * Checks the text of the CRASH log line and the signal handling that writes it. The first half
 * calls the formatting and classifying functions directly with tables of facts. The second half
 * starts this same program again with a scenario name in its environment; a static initializer
 * sees the name, installs the crash filter and crashes on purpose before main. The parent waits
 * for that child, then compares its signal and its log with the expected ones. Functions that
 * crash are kept out of line and use volatile values, so that the fault really happens and can be
 * located.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_text.h"
#include "lib/panic.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "support/temp_env.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using platform::AccessKind;
using platform::CrashFacts;

// ---------------------------------------------------------------------------
// Text of the CRASH line

struct FormatCase {
    const char* label;
    CrashFacts facts;
    const char* expected;
};

// Fields a row leaves out keep their defaults. The rows fix these rules: the code has eight
// upper-case digits, addresses are lower-case without padding, and the module is cut to what
// follows its last slash or back-slash, or to "?" when nothing does. A null module path leaves the
// bare address, and a null or empty thread name drops the thread part.
const FormatCase kFormatCases[] = {
        {"null read in a library on the main thread",
         {.code = 0xC0000005,
          .module_path = "/opt/velmora/libonnxruntime.so",
          .address = 0x1a2b3c,
          .thread_name = "main",
          .has_access = true,
          .access = AccessKind::Read,
          .access_address = 0},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в libonnxruntime.so+0x1a2b3c, поток main, "
         "чтение по адресу 0x0"},
        {"write",
         {.code = 0xC0000005,
          .module_path = "/usr/bin/velmora",
          .address = 0x40,
          .thread_name = "vl-worker",
          .has_access = true,
          .access = AccessKind::Write,
          .access_address = 0x7FFDDEADBEEF},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в velmora+0x40, поток vl-worker, "
         "запись по адресу 0x7ffddeadbeef"},
        {"execute outside any module, unnamed thread",
         {.code = 0xC0000005,
          .module_path = nullptr,
          .address = 0x7f0012345000,
          .thread_name = nullptr,
          .has_access = true,
          .access = AccessKind::Execute,
          .access_address = 0x7f0012345000},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в 0x7f0012345000, "
         "исполнение по адресу 0x7f0012345000"},
        {"stack overflow on a named thread",
         {.code = 0xC00000FD, .module_path = "/usr/bin/velmora", .address = 0x4f0, .thread_name = "vl-recover"},
         "приложение упало: переполнение стека 0xC00000FD в velmora+0x4f0, поток vl-recover"},
        {"illegal instruction, empty thread name",
         {.code = 0xC000001D, .module_path = "/usr/bin/velmora", .address = 0x10, .thread_name = ""},
         "приложение упало: недопустимая инструкция 0xC000001D в velmora+0x10"},
        {"abort",
         {.code = 0xC0000409,
          .module_path = "/lib/x86_64-linux-gnu/libc.so.6",
          .address = 0x8eb2c,
          .thread_name = "main"},
         "приложение упало: аварийный выход из библиотеки 0xC0000409 в libc.so.6+0x8eb2c, поток main"},
        {"uncaught C++ exception",
         {.code = 0xE06D7363, .module_path = "libc.so.6", .address = 0x0, .thread_name = "main"},
         "приложение упало: необработанное исключение C++ 0xE06D7363 в libc.so.6+0x0, поток main"},
        {"code outside the table",
         {.code = 0x80000003, .module_path = nullptr, .address = 0xabc},
         "приложение упало: исключение 0x80000003 в 0xabc"},
        {"small code keeps eight digits",
         {.code = 0x5, .module_path = nullptr, .address = 0x0},
         "приложение упало: исключение 0x00000005 в 0x0"},
        {"access facts are shown only for access violations",
         {.code = 0xC0000094,
          .module_path = "/usr/bin/velmora",
          .address = 0x99,
          .has_access = true,
          .access = AccessKind::Write,
          .access_address = 0x1000},
         "приложение упало: исключение 0xC0000094 в velmora+0x99"},
        {"module path with back-slashes",
         {.code = 0xC0000005, .module_path = "C:\\Program Files\\Velmora\\onnxruntime.dll", .address = 0xff},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в onnxruntime.dll+0xff"},
        {"module path without a file name",
         {.code = 0xC0000005, .module_path = "/usr/lib/", .address = 0x1},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в ?+0x1"},
        {"empty module path",
         {.code = 0xC0000005, .module_path = "", .address = 0x1},
         "приложение упало: нарушение доступа к памяти 0xC0000005 в ?+0x1"},
};

TEST(CrashText, FormatsEachKindOfCrash) {
    for (const auto& c : kFormatCases) {
        char out[512];
        const std::size_t len = platform::format_crash_text(c.facts, out, sizeof out);
        // The string is built from the returned length and the next check measures up to the
        // terminator, so together they show that the length is right and the text is terminated.
        EXPECT_EQ(std::string(out, len), c.expected) << c.label;
        EXPECT_EQ(std::strlen(out), len) << c.label;
    }
}

// Steps from character to character by the length each lead byte announces. A cut character shows
// up as a length that runs past the end: a lone 0xD0 announces two bytes where one is left. A
// continuation byte in lead position gives 0 and fails too.
bool is_whole_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > s.size()) return false;
        i += n;
    }
    return true;
}

TEST(CrashText, ShortBufferCutsOnCharacterBoundary) {
    const CrashFacts facts{
            .code = 0xC00000FD, .module_path = "/usr/bin/velmora", .address = 0x4f0, .thread_name = "vl-recover"};
    char full[512];
    const std::string whole(full, platform::format_crash_text(facts, full, sizeof full));
    // Goes from room for the terminator alone up to an exact fit, which is the text's length plus
    // one.
    for (std::size_t size = 1; size <= whole.size() + 1; ++size) {
        // One byte more than the function is told about, filled with a marker that must still be
        // there afterwards.
        std::vector<char> out(size + 1, '#');
        const std::size_t len = platform::format_crash_text(facts, out.data(), size);
        const std::string got(out.data());
        ASSERT_EQ(got.size(), len) << size;
        EXPECT_LT(len, size);
        EXPECT_EQ(whole.substr(0, len), got) << size;
        EXPECT_TRUE(is_whole_utf8(got)) << size;
        // Bounds the loss, so that returning too little text fails as well. With size 4 there is
        // room for 3 bytes; the text starts with two-byte letters, so 2 bytes are kept.
        EXPECT_GE(len + 4, std::min(size - 1, whole.size())) << "cut more than one character at " << size;
        EXPECT_EQ(out[size], '#') << "wrote past the buffer at " << size;
    }
    // With size 0 there is no room even for a terminator, so nothing may be written.
    char untouched = '#';
    EXPECT_EQ(platform::format_crash_text(facts, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST(CrashText, SignalsMapToExceptionCodes) {
    struct Case {
        int signal;
        bool stack_overflow;
        bool unhandled_cpp;
        std::uint32_t code;
    };
    // SIGBUS shares the access violation code with SIGSEGV. The C++ flag changes the code of
    // SIGABRT but not that of SIGFPE, as the last row shows.
    const Case cases[] = {
            {SIGSEGV, false, false, 0xC0000005}, {SIGSEGV, true, false, 0xC00000FD},
            {SIGBUS, false, false, 0xC0000005},  {SIGILL, false, false, 0xC000001D},
            {SIGABRT, false, false, 0xC0000409}, {SIGABRT, false, true, 0xE06D7363},
            {SIGTRAP, false, false, 0x80000003}, {SIGFPE, false, false, 0xC0000094},
            {SIGFPE, false, true, 0xC0000094},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::crash_code_for_signal(c.signal, c.stack_overflow, c.unhandled_cpp), c.code)
                << strsignal(c.signal) << " overflow=" << c.stack_overflow << " cpp=" << c.unhandled_cpp;
    }
}

TEST(CrashText, PageFaultErrorCodeGivesAccessKind) {
    // These are the x86 page fault error bits: 0x1 protection, 0x2 write, 0x4 user mode, 0x10
    // instruction fetch. For example, 0x14 is 0x10 + 0x4, a fetch in user mode.
    const std::pair<std::uint64_t, AccessKind> cases[] = {
            {0x4, AccessKind::Read},      // user read of an unmapped page
            {0x5, AccessKind::Read},      // user read, protection
            {0x6, AccessKind::Write},     // user write of an unmapped page
            {0x7, AccessKind::Write},     // user write to a read-only page
            {0x14, AccessKind::Execute},  // user fetch from an unmapped page
            {0x15, AccessKind::Execute},  // user fetch from a no-execute page
    };
    for (const auto& [error, kind] : cases) EXPECT_EQ(platform::access_kind_from_page_fault(error), kind) << error;
}

TEST(CrashText, StackOverflowIsAFaultNearTheStackPointer) {
    const std::uintptr_t sp = 0x7ffd00100000;
    // The window reaches 0x10000 bytes below the stack pointer, that distance included; one byte
    // further no longer counts. A fault at address 0 must stay an ordinary access violation.
    const std::pair<std::uintptr_t, bool> cases[] = {
            {sp - 8, true},        {sp, true}, {sp + 0x1000, true}, {sp - 0x10000, true}, {sp - 0x10001, false},
            {sp + 0x10001, false}, {0, false},
    };
    for (const auto& [fault, expected] : cases) {
        EXPECT_EQ(platform::looks_like_stack_overflow(fault, sp), expected) << std::hex << fault;
    }
}

// ---------------------------------------------------------------------------
// Real crashes, each in a fresh copy of this test program.

constexpr const char* kScenarioVar = "VELMORA_CRASH_SCENARIO";

// Volatile, so the compiler can't work out the null address, the zero divisor or the end of the
// recursion in advance and remove or replace the faulting code.
volatile std::uintptr_t g_null_address = 0;
volatile int g_zero = 0;
volatile int g_hundred = 100;
volatile int g_never = -1;

// Kept out of line because the parent looks for the faulting instruction within this function's
// address range. Sanitizer checks are off so that the plain read faults by itself.
__attribute__((noinline, no_sanitize("address", "undefined"))) int read_null() {
    return *reinterpret_cast<volatile int*>(g_null_address);
}

// The address is page-aligned, which is why the patterns expect it to end in 000. If the mapping
// fails, the child exits normally, and the parent reports that as a missing signal.
void* read_only_page() {
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) ::_exit(98);
    return page;
}

// Depth starts at 0 and counts up, so it doesn't meet g_never (-1) before the stack runs out. The
// volatile frame makes each call take stack space, and adding to the result after the call keeps
// it from becoming a jump that reuses the frame.
__attribute__((noinline)) int recurse_forever(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == g_never) return frame[0];
    return recurse_forever(depth + 1) + frame[0];
}

__attribute__((noinline)) void throw_uncaught() { throw std::runtime_error("boom"); }

// Returns without crashing when the name matches no scenario; the caller then exits with 99.
__attribute__((no_sanitize("address", "undefined"))) void run_scenario(const std::string& name) {
    if (name == "null-read") {
        read_null();
    } else if (name == "read-only-write") {
        *static_cast<volatile int*>(read_only_page()) = 1;
    } else if (name == "execute") {
        // The page isn't executable, so the jump faults on fetching the first instruction. The
        // instruction address and the fault address are then the same.
        reinterpret_cast<void (*)()>(read_only_page())();
    } else if (name == "illegal-instruction") {
        __builtin_trap();
    } else if (name == "divide-by-zero") {
        // Both operands are volatile, so the division happens at run time, where x86 raises SIGFPE
        // for it.
        volatile int q = g_hundred / g_zero;
        (void)q;
    } else if (name == "abort") {
        std::abort();
    } else if (name == "breakpoint") {
        // A library's fatal error as GLib's g_error ends it: the handler's
        // return must not run on past the trap.
#if defined(__x86_64__)
        __asm__ volatile("int3");
#else
        ::raise(SIGTRAP);
#endif
    } else if (name == "uncaught-exception") {
        // Installed for this scenario alone; the log must then hold a PANIC entry ahead of the
        // CRASH line.
        lib::install_panic_hook();
        throw_uncaught();
    } else if (name == "stack-overflow") {
        // Runs on a second thread, so the crash has to be handled there and reported under that
        // thread's name. The join doesn't return, because the signal ends the whole process.
        lib::spawn_thread("vl-recover", [] { recurse_forever(0); }).join();
    } else if (name == "unnamed-thread") {
        lib::spawn_thread("", [] { read_null(); }).join();
    } else if (name == "foreign-named-thread") {
        // A thread started without lib::spawn_thread: its name is known to the system only through
        // pthread_setname_np, and the CRASH line must show it all the same.
        std::thread([] {
            ::pthread_setname_np(::pthread_self(), "vl-foreign");
            read_null();
        }).join();
    }
}

// A child started with the scenario variable crashes before any test runs.
[[maybe_unused]] const bool g_ran_as_crash_child = [] {
    // Runs during static initialization. In a normal test run the variable is unset, so this
    // returns false at once and the tests follow.
    const char* scenario = std::getenv(kScenarioVar);
    if (!scenario) return false;
    std::error_code ec;
    // The error goes into `ec` because an exception thrown here, before main, would end the
    // process with SIGABRT and look like one of the crashes.
    std::filesystem::create_directories(logs::log_path().parent_path(), ec);
    logs::install_crash_filter();
    // No core files from the deliberate crashes.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    run_scenario(scenario);
    ::_exit(99);  // the scenario did not crash
}();

// `status` is the raw value from waitpid, to be read with the W... macros. If the child can't be
// started it stays 0, which counts as a normal exit and fails the check for a signal.
struct ChildRun {
    int status = 0;
    std::string log;
};

// Starts this program again as a crash child inside `env` and waits for it.
ChildRun run_crash_child(const testsupport::TempEnv& env, const std::string& scenario) {
    std::vector<std::string> vars;
    // Inherited sanitizer options are kept, and the ones needed here are added behind them, since
    // a later setting overrides an earlier one.
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("ASAN_OPTIONS="))
            asan = v + ":";
        else if (!v.starts_with(std::string(kScenarioVar) + "="))
            vars.push_back(v);
    }
    // The sanitizer must leave the fatal signals to the handler under test.
    asan += "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
            "allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0";
    vars.push_back(asan);
    vars.push_back(std::string(kScenarioVar) + "=" + scenario);
    // The pointers refer to the strings in `vars`, which must therefore be complete by now and
    // stay unchanged until the spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Resolves to the running binary whatever its path or the current folder. It is a std::string
    // because argv needs writable characters.
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), nullptr};

    ChildRun run;
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "could not start the crash child";
        return run;
    }
    // A signal arriving in the parent can interrupt the wait, so it is repeated; otherwise the
    // status would be left unset and the log read too early.
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.log = testsupport::read_text(env.data_dir() / "logs" / "app.log");
    return run;
}

// Collects what follows each tag up to the end of its line. If the last line has no line break,
// the computed length is huge and substr stops at the end of the log.
std::vector<std::string> crash_texts(const std::string& log) {
    std::vector<std::string> out;
    const std::string tag = " [CRASH] ";
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        const std::size_t begin = at + tag.size();
        out.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    return out;
}

// Puts a back-slash before each character with a meaning in a regex, so "a.b" becomes "a\.b" and
// the dot matches only a dot.
std::string regex_escape(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

struct CrashCase {
    const char* scenario;
    int signal;
    // Whole CRASH text; {exe} stands for this program's file name.
    const char* pattern;
    // When set, the faulting instruction lies in this function of this program.
    const void* crashing_function = nullptr;
};

// Where the fault is in this program's own code, the pattern names {exe}. Abort, breakpoint and
// uncaught exception accept any module name, since the signal may be raised inside a library. In
// the execute row, \1 demands that the fault address repeat the instruction address, with no
// module in front.
const CrashCase kCrashCases[] = {
        {"null-read", SIGSEGV,
         R"(приложение упало: нарушение доступа к памяти 0xC0000005 в {exe}\+0x[0-9a-f]+, поток main, чтение по адресу 0x0)",
         reinterpret_cast<const void*>(&read_null)},
        {"read-only-write", SIGSEGV,
         R"(приложение упало: нарушение доступа к памяти 0xC0000005 в {exe}\+0x[0-9a-f]+, поток main, запись по адресу 0x[0-9a-f]+000)"},
        {"execute", SIGSEGV,
         R"(приложение упало: нарушение доступа к памяти 0xC0000005 в (0x[0-9a-f]+000), поток main, исполнение по адресу \1)"},
        {"illegal-instruction", SIGILL,
         R"(приложение упало: недопустимая инструкция 0xC000001D в {exe}\+0x[0-9a-f]+, поток main)"},
        {"divide-by-zero", SIGFPE, R"(приложение упало: исключение 0xC0000094 в {exe}\+0x[0-9a-f]+, поток main)"},
        {"abort", SIGABRT,
         R"(приложение упало: аварийный выход из библиотеки 0xC0000409 в [^ ,/]+\+0x[0-9a-f]+, поток main)"},
        {"breakpoint", SIGTRAP, R"(приложение упало: исключение 0x80000003 в [^ ,/]+\+0x[0-9a-f]+, поток main)"},
        {"uncaught-exception", SIGABRT,
         R"(приложение упало: необработанное исключение C\+\+ 0xE06D7363 в [^ ,/]+\+0x[0-9a-f]+, поток main)"},
        {"stack-overflow", SIGSEGV,
         R"(приложение упало: переполнение стека 0xC00000FD в {exe}\+0x[0-9a-f]+, поток vl-recover)",
         reinterpret_cast<const void*>(&recurse_forever)},
        {"unnamed-thread", SIGSEGV,
         R"(приложение упало: нарушение доступа к памяти 0xC0000005 в {exe}\+0x[0-9a-f]+, чтение по адресу 0x0)"},
        {"foreign-named-thread", SIGSEGV,
         R"(приложение упало: нарушение доступа к памяти 0xC0000005 в {exe}\+0x[0-9a-f]+, поток vl-foreign, чтение по адресу 0x0)"},
};

// GoogleTest finds this by the argument's type and prints the scenario's name instead of the
// struct's raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.scenario; }

// GoogleTest builds a new fixture for each scenario, so each has its own TempEnv and its log can
// be required to hold exactly one CRASH line.
class CrashFilter : public ::testing::TestWithParam<CrashCase> {
protected:
    testsupport::TempEnv env;
};

TEST_P(CrashFilter, WritesOneCrashLineAndDiesOfTheSignal) {
    const CrashCase& c = GetParam();
    const ChildRun run = run_crash_child(env, c.scenario);

    // A child that didn't crash, or couldn't prepare its scenario, exits with a code and stops
    // here. The checks below make sense only after a death by signal.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "child ended without a signal, status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.signal) << strsignal(WTERMSIG(run.status));

    // The link's target gives the real file name, which is also what the child's CRASH line shows
    // as the module.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const std::string pattern = std::regex_replace(std::string(c.pattern), std::regex(R"(\{exe\})"), regex_escape(exe));
    const auto texts = crash_texts(run.log);
    ASSERT_EQ(texts.size(), 1u) << run.log;
    // The whole text has to match, so an extra or missing part, such as a thread name for the
    // unnamed thread, fails.
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(pattern))) << texts[0] << "\n  !~ " << pattern;

    if (c.crashing_function) {
        // Same executable in both processes, so the module offsets agree.
        Dl_info dl{};
        // Gives the load address of the module holding the function. Subtracting it leaves an
        // offset that doesn't depend on where each process was loaded.
        ASSERT_NE(::dladdr(c.crashing_function, &dl), 0);
        const auto function_offset =
                reinterpret_cast<std::uintptr_t>(c.crashing_function) - reinterpret_cast<std::uintptr_t>(dl.dli_fbase);
        std::smatch m;
        // The first "+0x" is the offset behind the module name; the access address later in the
        // line has no plus sign.
        ASSERT_TRUE(std::regex_search(texts[0], m, std::regex(R"(\+0x([0-9a-f]+))")));
        const std::uintptr_t offset = std::stoull(m[1].str(), nullptr, 16);
        EXPECT_GE(offset, function_offset);
        // Accepts the first 256 bytes of the function: with a function at 0x1200, offsets 0x1200
        // to 0x12ff pass.
        EXPECT_LT(offset, function_offset + 256) << "not inside the crashing function";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashFilter, ::testing::ValuesIn(kCrashCases), [](const auto& info) {
    std::string name = info.param.scenario;
    // Test names may not contain hyphens, so "null-read" becomes "nullread".
    std::erase(name, '-');
    return name;
});

TEST(CrashFilterPanic, UncaughtExceptionLogsPanicBeforeCrash) {
    testsupport::TempEnv env;
    const ChildRun run = run_crash_child(env, "uncaught-exception");
    ASSERT_TRUE(WIFSIGNALED(run.status));
    // Expects a source position of file, line and column, then the message of the exception from
    // throw_uncaught on a line of its own.
    const std::regex panic(R"(\[PANIC\] panicked at [^\n]+:[0-9]+:[0-9]+:\nboom\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, panic)) << run.log;
    // Compares positions in the log: the reason for the panic has to be written before the abort
    // it leads to is reported.
    EXPECT_LT(static_cast<std::size_t>(m.position(0)), run.log.find("[CRASH]")) << run.log;
}

}  // namespace
