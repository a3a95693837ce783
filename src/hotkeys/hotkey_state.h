#pragma once
// The shortcuts of the latest registration pass and its failures, each map
// replaced whole at the end of a pass under its own lock.
#include <map>
#include <mutex>
#include <string>

namespace hotkeys {

struct HotkeyState {
    std::mutex registered_lock;
    std::map<std::string, int> registered;  // shortcut id -> action index
    std::mutex failures_lock;
    std::map<std::string, std::string> failures;  // action name -> message

    std::map<std::string, std::string> failures_copy() {
        std::lock_guard lock(failures_lock);
        return failures;
    }
};

}  // namespace hotkeys
