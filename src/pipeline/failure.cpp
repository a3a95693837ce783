/*
 * Turns an Error's variant into text. Cancellation is told by the held type, so a plain message
 * with the same wording stays an ordinary failure.
 */
#include "pipeline/failure.h"

namespace pipeline {

std::string Error::text() const {
    if (get_if<Cancelled>()) return "задача отменена";
    return std::get<std::string>(value_);
}

std::string Error::debug() const {
    if (get_if<Cancelled>()) return "Cancelled";
    return std::get<std::string>(value_);
}

Error cancelled() { return Error(Cancelled{}); }

bool is_cancelled(const Error& e) { return e.get_if<Cancelled>() != nullptr; }

}  // namespace pipeline
