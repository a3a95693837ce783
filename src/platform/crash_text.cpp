/*
 * Turns gathered crash facts into one line of text in a buffer the caller owns, and maps signal
 * details onto the codes that line shows. The mapping functions are pure, so the signal handler
 * calls them first to fill CrashFacts and then calls format_crash_text. That function pushes each
 * piece through a Writer, whose finish() must come last because it repairs a cut and writes the
 * terminator.
 */
#include "platform/crash_text.h"

#include <csignal>

namespace platform {
namespace {

// Appends to a fixed buffer, silently dropping what does not fit.
class Writer {
public:
    // One byte is held back for the NUL, so size 1 yields an empty string. With size 0 nothing is
    // written at all, not even the terminator.
    Writer(char* out, std::size_t size) : out_(size ? out : nullptr), cap_(size ? size - 1 : 0) {}

    void text(const char* s) {
        for (; s && *s; ++s) ch(*s);
    }

    // "0x" then the digits; `width` pads with leading zeros.
    void hex(std::uint64_t value, bool upper, int width = 1) {
        // Digits come out lowest first into tmp and are emitted backwards. Sixteen slots hold any
        // 64-bit value, and the do loop makes zero print as "0x0".
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n < width && n < 16) tmp[n++] = '0';
        text("0x");
        while (n > 0) ch(tmp[--n]);
    }

    std::size_t finish() {
        if (!out_) return 0;
        if (cut_) drop_partial_character();
        out_[len_] = '\0';
        return len_;
    }

private:
    void ch(char c) {
        if (len_ < cap_)
            out_[len_++] = c;
        else
            cut_ = true;
    }

    // A cut must not leave half of a multi-byte UTF-8 character at the end.
    void drop_partial_character() {
        // Steps back over continuation bytes to the last lead byte and compares the length it
        // promises with the bytes present. If 7 bytes end in a lone 0xD0, need is 2 but only 1 is
        // there, so the length becomes 6. A character that fits whole is kept.
        std::size_t lead = len_;
        while (lead > 0 && (static_cast<unsigned char>(out_[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead == 0) return;
        const auto b = static_cast<unsigned char>(out_[lead - 1]);
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (len_ - (lead - 1) < need) len_ = lead - 1;
    }

    char* out_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool cut_ = false;
};

// The part after the last path separator; both kinds are accepted because
// module paths may come from anywhere.
const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    // An empty path or one ending in a separator has no last part and gives "?".
    return *name ? name : "?";
}

const char* access_word(AccessKind kind) {
    switch (kind) {
        case AccessKind::Read:
            return "чтение";
        case AccessKind::Write:
            return "запись";
        case AccessKind::Execute:
            return "исполнение";
    }
    return "чтение";
}

}  // namespace

const char* crash_name(std::uint32_t code) noexcept {
    switch (code) {
        case kCodeAccessViolation:
            return "нарушение доступа к памяти";
        case kCodeStackOverflow:
            return "переполнение стека";
        case kCodeIllegalInstruction:
            return "недопустимая инструкция";
        case kCodeAbort:
            return "аварийный выход из библиотеки";
        case kCodeCppException:
            return "необработанное исключение C++";
        // Breakpoint and integer-divide codes also land here; the hex code printed after the name
        // still tells them apart.
        default:
            return "исключение";
    }
}

// A full line reads like "приложение упало: нарушение доступа к памяти 0xC0000005 в
// libfoo.so+0x1a2b, поток main, чтение по адресу 0x8". Without a module the raw address stands
// alone, with no name or plus sign.
std::size_t format_crash_text(const CrashFacts& facts, char* out, std::size_t size) noexcept {
    Writer w(out, size);
    w.text("приложение упало: ");
    w.text(crash_name(facts.code));
    w.text(" ");
    w.hex(facts.code, true, 8);
    w.text(" в ");
    if (facts.module_path) {
        w.text(file_name_of(facts.module_path));
        w.text("+");
    }
    w.hex(facts.address, false);
    if (facts.thread_name && *facts.thread_name) {
        w.text(", поток ");
        w.text(facts.thread_name);
    }
    if (facts.has_access && facts.code == kCodeAccessViolation) {
        w.text(", ");
        w.text(access_word(facts.access));
        w.text(" по адресу ");
        w.hex(facts.access_address, false);
    }
    return w.finish();
}

std::uint32_t crash_code_for_signal(int signal, bool stack_overflow, bool unhandled_cpp) noexcept {
    switch (signal) {
        case SIGSEGV:
            return stack_overflow ? kCodeStackOverflow : kCodeAccessViolation;
        case SIGBUS:
            return kCodeAccessViolation;
        case SIGILL:
            return kCodeIllegalInstruction;
        case SIGABRT:
            return unhandled_cpp ? kCodeCppException : kCodeAbort;
        case SIGTRAP:
            return kCodeBreakpoint;
        default:
            // SIGFPE arrives here, and so would any signal newly added to the handler without a
            // case of its own.
            return kCodeIntegerDivide;
    }
}

bool looks_like_stack_overflow(std::uintptr_t fault_address, std::uintptr_t stack_pointer) noexcept {
    constexpr std::uintptr_t kReach = 64 * 1024;
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping. A fault 8
    // bytes below the stack pointer counts, while a null access lies far outside the reach.
    const std::uintptr_t distance =
            fault_address > stack_pointer ? fault_address - stack_pointer : stack_pointer - fault_address;
    return distance <= kReach;
}

AccessKind access_kind_from_page_fault(std::uint64_t error_code) noexcept {
    // Tested before the write bit, so a fetch is reported as such whatever else is set: 0x14 is
    // Execute, 0x6 Write, 0x4 Read.
    if (error_code & 0x10) return AccessKind::Execute;  // instruction fetch
    if (error_code & 0x2) return AccessKind::Write;
    return AccessKind::Read;
}

}  // namespace platform
