#include "lib/panic.h"

namespace lib {

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::string describe_location(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

std::string panic_text(std::string_view, const std::string*) { return {}; }
std::string report_exception(std::exception_ptr, std::source_location) { return {}; }
void install_panic_hook() {}
void install_crash_filter() {}

}  // namespace lib
