#pragma once
// The focused window of the desktop and keys sent to it as if typed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace platform {

struct FocusedWindow {
    std::uint64_t id = 0;
    std::uint32_t pid = 0;  // 0 when the window does not tell
};

// The window manager's active window; nothing without a display or focus,
// or when the window it names has closed.
std::optional<FocusedWindow> active_window();

// The program image of a process ("/proc/PID/exe"); "" when it cannot be read.
std::string process_exe(std::uint32_t pid);

// The instance and class names of a window's WM_CLASS; empty when unset.
std::vector<std::string> window_class(std::uint64_t window);

// Whether Ctrl, Shift, Alt or Super is held down now.
bool modifier_keys_down();

// The keys that make a program paste: Ctrl+V; Ctrl+Shift+V, the CLIPBOARD in
// most terminals; Shift+Insert, PRIMARY in the stock X terminals.
enum class PasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

// Presses the paste keys through XTest.
lib::Status press_paste(PasteKeys keys);

// Types the characters one after another into the focused window through a
// spare key remapped to each character; a line feed is Return.
lib::Status type_chars(std::u32string_view chars);

}  // namespace platform
