#pragma once
// The video of a call: the call program's own window, else the primary
// monitor; a call whose video cannot start is recorded as sound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace screenrec::windows {

struct CallWindowCandidate {
    std::uint64_t window = 0;
    std::uint32_t pid = 0;
    bool foreground = false;
    std::int64_t area = 0;
};
// The window to record among the call program's windows, topmost first: a
// foreground window wins, else the larger one, else the upper one.
std::optional<std::size_t> choose_call_window(const std::vector<CallWindowCandidate>& candidates);

struct WindowItem {
    std::string exe;  // as read, not lower-cased
    std::string app;
    std::string title;
    std::uint64_t hwnd = 0;
    std::uint32_t pid = 0;
    std::string icon;  // filled in by the window list's command
};
// The recordable windows of other programs, topmost first.
std::vector<WindowItem> recordable_windows();

// Starts the call's recording with its video; blocks for the search and the
// start. The program is the call program's file name, "" when unknown.
void call_window_video(lib::App& app, const std::string& label, const std::string& program);

}  // namespace screenrec::windows
