#pragma once
// A value shared between threads together with the lock that guards it.
#include <mutex>

namespace lib {

template <class T>
struct Guarded {
    std::mutex lock;
    T value{};
};

}  // namespace lib
