/*
 * Turns error codes into Russian reasons: reading and removing word a few cases themselves and
 * leave the rest to write_reason.
 */
#include "storage/write_failure.h"

#include <cerrno>

#include "storage/errno_reason.h"

namespace storage {

std::string write_reason(const std::error_code& ec) {
    // A system code such as EACCES maps to the generic condition of the same errno, so one lookup
    // serves both categories.
    const auto condition = ec.default_error_condition();
    if (condition.category() == std::generic_category()) return errno_reason(condition.value());
    // The program's own errors (the work files' reader) speak Russian already.
    return ec.message();
}

std::string read_reason(const std::error_code& ec) {
    // Values are errno numbers in these two categories alone: the damaged call record's error has
    // value 1, which would otherwise pass for EPERM.
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return ec.message();
    switch (ec.value()) {
        case EACCES:
        case EPERM:
            return "нет прав на чтение";
        case ENOENT:
            return "файла нет";
        default:
            return write_reason(ec);
    }
}

std::string remove_reason(const std::error_code& ec) {
    if ((ec.category() == std::generic_category() || ec.category() == std::system_category()) && ec.value() == ENOENT)
        return "файла уже нет";
    return write_reason(ec);
}

std::string write_failure(std::string_view what, const std::filesystem::path& where, const std::error_code& ec) {
    return "не удалось записать " + std::string(what) + " в " + where.string() + ": " + write_reason(ec);
}

}  // namespace storage
