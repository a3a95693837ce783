/*
 * Turns an exception into one PANIC text and hands it to the writer that is set, or to standard
 * error. Code that caught an exception itself and the terminate handler both go through
 * report_exception, which sorts the exception by type to choose the location and message.
 */
#include "lib/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace lib {
namespace {

constexpr const char* kUnknownError = "неизвестная ошибка";

std::atomic<PanicWriter> g_panic_writer{nullptr};

void write_panic(std::string_view text) {
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // changes the writer in between.
    if (const auto writer = g_panic_writer.load()) return writer(text);
    std::fprintf(stderr, "PANIC %.*s\n", static_cast<int>(text.size()), text.data());
}

// Terminate can also be reached with no exception in flight, and then no PANIC line is written
// here. Reporting and the note to the platform come before abort, which does not return.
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
            // Rethrowing is the way to learn the type. Panic derives from std::exception, so its
            // handler must stay first or the place it was raised would be lost; a null pointer
            // falls through to the catch site.
            if (error) std::rethrow_exception(error);
            location = describe_location(catch_site);
        } catch (const Panic& p) {
            location = describe_location(p.where());
            message = p.what();
        } catch (const std::exception& e) {
            location = describe_location(catch_site);
            message = e.what();
        } catch (...) {
            // Nothing can be read from a foreign type: the line carries the location alone and the
            // caller gets kUnknownError.
            location = describe_location(catch_site);
        }
        write_panic(panic_text(location, message ? &*message : nullptr));
        return message ? *message : kUnknownError;
    } catch (...) {
        // Out of memory while reporting: the caller still gets an answer.
        return kUnknownError;
    }
}

void install_panic_hook() { std::set_terminate(on_terminate); }

void set_panic_writer(PanicWriter writer) noexcept { g_panic_writer.store(writer); }

void install_crash_filter(const char* log_path, platform::CrashLineWriter write_line) {
    platform::install_crash_handlers(log_path, write_line);
}

}  // namespace lib
