#pragma once
// The text of a CRASH line, built from facts the fatal-signal handler has
// already gathered. Nothing here allocates, locks or calls into libc beyond
// plain memory access, so it can run inside a signal handler.
#include <cstddef>
#include <cstdint>

namespace platform {

// Exception codes; the log keeps the same codes on every platform so that
// crash reports read alike wherever they came from.
inline constexpr std::uint32_t kCodeAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kCodeStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kCodeIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kCodeAbort = 0xC0000409;
inline constexpr std::uint32_t kCodeCppException = 0xE06D7363;
inline constexpr std::uint32_t kCodeIntegerDivide = 0xC0000094;
inline constexpr std::uint32_t kCodeBreakpoint = 0x80000003;

enum class AccessKind { Read, Write, Execute };

struct CrashFacts {
    std::uint32_t code = 0;
    // Full path (or bare file name) of the module holding the faulting
    // instruction; nullptr when it lies in no module. `address` is then the
    // offset from the module's base, otherwise the raw address.
    const char* module_path = nullptr;
    std::uintptr_t address = 0;
    // nullptr or "" for a thread without a name.
    const char* thread_name = nullptr;
    // What the faulting instruction touched; only shown for access violations.
    bool has_access = false;
    AccessKind access = AccessKind::Read;
    std::uintptr_t access_address = 0;
};

// The user-visible name of an exception code ("исключение" for unknown codes).
const char* crash_name(std::uint32_t code) noexcept;

// Writes the CRASH text into out[0..size), always NUL-terminated (cut short
// when it does not fit). Returns the length written, without the NUL.
std::size_t format_crash_text(const CrashFacts& facts, char* out, std::size_t size) noexcept;

// Linux fault facts mapped onto exception codes.
// Code for a fatal signal: `stack_overflow` marks a SIGSEGV next to the stack
// pointer, `unhandled_cpp` an abort that follows an uncaught C++ exception.
std::uint32_t crash_code_for_signal(int signal, bool stack_overflow, bool unhandled_cpp) noexcept;
// A fault address within 64 KiB of the stack pointer (either side) is taken
// for running off the end of the stack.
bool looks_like_stack_overflow(std::uintptr_t fault_address, std::uintptr_t stack_pointer) noexcept;
// Kind of access from an x86 page-fault error code.
AccessKind access_kind_from_page_fault(std::uint64_t error_code) noexcept;

}  // namespace platform
