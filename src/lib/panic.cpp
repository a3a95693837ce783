#include "lib/panic.h"

#include <cstdlib>
#include <optional>

#include "logs/log.h"
#include "platform/crash.h"

namespace lib {
namespace {

constexpr const char* kUnknownError = "неизвестная ошибка";

[[noreturn]] void on_terminate() noexcept {
    if (std::exception_ptr error = std::current_exception()) {
        report_exception(error);
        platform::note_unhandled_cpp_exception();
    }
    std::abort();
}

}  // namespace

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::string describe_location(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

std::string panic_text(std::string_view location, const std::string* message) {
    std::string text = "panicked at ";
    text += location;
    if (message) {
        text += ":\n";
        text += *message;
    }
    return text;
}

std::string report_exception(std::exception_ptr error, std::source_location catch_site) {
    try {
        std::string location;
        std::optional<std::string> message;
        try {
            if (error) std::rethrow_exception(error);
            location = describe_location(catch_site);
        } catch (const Panic& p) {
            location = describe_location(p.where());
            message = p.what();
        } catch (const std::exception& e) {
            location = describe_location(catch_site);
            message = e.what();
        } catch (...) {
            location = describe_location(catch_site);
        }
        logs::append_line("PANIC", panic_text(location, message ? &*message : nullptr));
        return message ? *message : kUnknownError;
    } catch (...) {
        // Out of memory while reporting: the caller still gets an answer.
        return kUnknownError;
    }
}

void install_panic_hook() { std::set_terminate(on_terminate); }

void install_crash_filter() {
    try {
        platform::install_crash_handlers(logs::log_path().c_str());
    } catch (...) {
        // Without a log path there is nowhere to write; install with none.
        platform::install_crash_handlers(nullptr);
    }
}

}  // namespace lib
