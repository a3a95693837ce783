#pragma once
// The one error value of long-running work (file jobs, decoding, diarisation,
// compression, previews): a Russian display text, with cancellation told
// apart by its type, never by its text.
#include <string>
#include <utility>
#include <variant>

#include "lib/result.h"

namespace pipeline {

// Work that stopped because the user asked it to.
struct Cancelled {};

class Error {
public:
    // Empty text; only there so a failed Status can hold one.
    Error() : value_(std::string()) {}
    // Implicit, so `lib::fail("текст")` and `lib::fail(std::string)` make failures.
    Error(std::string text) : value_(std::move(text)) {}
    Error(const char* text) : value_(std::string(text)) {}
    Error(Cancelled c) : value_(c) {}

    // The line shown to the user.
    std::string text() const;
    // The developer form: the type name for cancellation, else the text.
    std::string debug() const;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

private:
    std::variant<std::string, Cancelled> value_;
};

template <class T>
using Result = lib::Result<T, Error>;
using Status = lib::Result<void, Error>;

// A new failure holding `Cancelled`.
Error cancelled();
bool is_cancelled(const Error& e);

}  // namespace pipeline
