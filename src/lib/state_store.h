#pragma once
// Process-wide states: each registered once at start-up and looked up by type
// from any thread for the rest of the run.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "lib/panic.h"

namespace lib {

class StateStore {
public:
    template <class T>
    T& manage(std::shared_ptr<T> state) {
        std::unique_lock lock(mutex_);
        if (!states_.emplace(std::type_index(typeid(T)), state).second)
            panic(std::string("state registered twice: ") + typeid(T).name());
        return *state;
    }

    template <class T>
    T& get() const {
        std::shared_lock lock(mutex_);
        const auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) panic(std::string("state not registered: ") + typeid(T).name());
        return *static_cast<T*>(it->second.get());
    }

    template <class T>
    bool has() const {
        std::shared_lock lock(mutex_);
        return states_.count(std::type_index(typeid(T))) != 0;
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application's store of states.
StateStore& states();

}  // namespace lib
