/*
 * Carries either a value or an error, told apart by the variant's index. A function returns its
 * value directly or wraps an error with fail(), and the wrapper converts into whichever Result the
 * function declares. Callers test ok() before reading either side.
 */
#pragma once
// Errors as values across module edges: a value or an error (by default a
// user-facing text). Kept tiny on purpose; mirrors the shape of std::expected.
#include <string>
#include <utility>
#include <variant>

namespace lib {

template <class E>
struct Unexpected {
    E error;
};

// Decay makes the wrapper own its error: an lvalue std::string is copied in, and no reference to a
// local leaves the function.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}

inline Unexpected<std::string> fail(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class Result {
public:
    // Built by index, not by type, so Result<std::string>, where T and E are the same type, still
    // knows which side it holds.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Reading the wrong side, here or in error(), throws std::bad_variant_access.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(v_); }
    T value_or(T other) const { return ok() ? value() : std::move(other); }

private:
    std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};

// With no value to hold, a flag marks failure; error() on a success gives a default E instead of
// throwing.
template <class E>
class Result<void, E> {
public:
    Result() = default;
    Result(Ok) {}
    template <class G>
    Result(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return err_; }

private:
    E err_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace lib
