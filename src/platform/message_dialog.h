#pragma once
// A message of the program's own over one of its windows, with a button per
// answer: for what the window's page would say when that page cannot.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MessageDialog {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // left to right; the last is the default
};

// Shows `message` over the window `parent_label` (alone when there is none);
// `answered` gets the index of the button pressed, or nothing when the
// message was closed without one. Event-loop thread; `answered` runs there.
void show_message_dialog(const std::string& parent_label, const MessageDialog& message,
                         std::function<void(std::optional<std::size_t>)> answered);

}  // namespace platform
