#pragma once
// Programming errors ("panics") and the PANIC lines they leave in the log.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/crash.h"

namespace lib {

// Thrown by lib::panic: a programming error with the place it was raised.
class Panic : public std::logic_error {
public:
    Panic(std::string message, std::source_location where) : std::logic_error(std::move(message)), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// "file:line:column".
std::string describe_location(const std::source_location& where);

// The text of a PANIC line: "panicked at <location>", then ":\n<message>"
// when there is a message.
std::string panic_text(std::string_view location, const std::string* message);

// Logs a PANIC line for an exception that escaped a body (a thread, a command
// runner). A lib::Panic reports where it was raised; any other exception
// reports `catch_site` and its what(). Returns a short description of the failure.
std::string report_exception(std::exception_ptr error,
                             std::source_location catch_site = std::source_location::current());

// Installs the terminate handler: an exception nobody caught leaves its PANIC
// line before the process aborts (and the crash filter adds the CRASH line).
void install_panic_hook();

// Where PANIC lines go. The log takes them as soon as it is linked in; until
// one is set they go to standard error.
using PanicWriter = void (*)(std::string_view text);
void set_panic_writer(PanicWriter writer) noexcept;

// Installs the fatal-signal filter that writes the CRASH line into the log at
// `log_path` (none: nowhere) with `write_line`.
void install_crash_filter(const char* log_path, platform::CrashLineWriter write_line);

}  // namespace lib
