#pragma once
// The five actions a global combination can trigger, where their combinations
// are stored, and how a stored text becomes a combination.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hotkeys {

struct HotkeyAction {
    std::string_view action;
    std::string_view config_key;
    std::string_view default_combo;  // empty: no default
    int index;
    std::string_view label;
};

inline constexpr std::array<HotkeyAction, 5> CONFIGURABLE = {{
        {"dictate", "dictation.hotkey", "ctrl+shift+space", 0, "Диктовка"},
        {"capture", "hotkeys.capture", "shift+PrintScreen", 1, "Захват видео"},
        {"record_sound", "hotkeys.record_sound", "", 2, "Записать только звук"},
        {"rec_pause", "hotkeys.rec_pause", "", 3, "Пауза"},
        {"rec_stop", "hotkeys.rec_stop", "", 4, "Остановить запись"},
}};

inline constexpr std::string_view NONE = "none";
inline constexpr int MAX_F_KEY = 24;

const HotkeyAction* find_action(std::string_view action);

// The effective combination, trimmed; nothing when empty or "none" (any case).
std::optional<std::string> binding(const nlohmann::json& settings, const HotkeyAction& row);
// Every action name with its effective combination ("" for none).
std::map<std::string, std::string> bindings(const nlohmann::json& settings);
std::map<std::string, std::string> defaults();

// A modifier other than Shift, or a service key (End, Home, Pause, Insert,
// PageUp, PageDown, ScrollLock, PrintScreen, F1..F24) alone.
bool passes_bare_key_check(std::string_view combo);

enum class HotkeyMode { Hybrid = 0, Hold = 1, Toggle = 2 };

HotkeyMode mode_of(const nlohmann::json& settings);
// Read from the settings afresh.
HotkeyMode current_mode();
const char* mode_name(HotkeyMode mode);

}  // namespace hotkeys
