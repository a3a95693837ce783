#pragma once
// The global shortcuts registered now, replaced whole after each registration pass.
#include <map>
#include <mutex>
#include <string>

namespace hotkeys {

enum class Action { DictationStart, CallRecordStart, Pause };

struct HotkeyState {
    std::mutex registered_lock;
    std::map<std::string, Action> registered;  // shortcut identity -> action
    std::mutex failures_lock;
    std::map<Action, std::string> failures;
};

}  // namespace hotkeys
