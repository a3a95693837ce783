#pragma once
// Putting dictated text into another program: on the clipboard, pasted into
// the target window, or typed into it when the clipboard holds something else.
#include <string>
#include <string_view>
#include <vector>

#include "dictation/target.h"
#include "lib/result.h"

namespace inject {

// The clipboard holds exactly this text afterwards.
lib::Status clipboard_insert(const std::string& text);

// Pastes (Ctrl+V, Ctrl+Shift+V for terminals) with the clipboard's earlier
// text put back once the target has fetched the pasted one, or types the text
// when the clipboard holds other content or its owner does not answer.
// Errors: "пустой текст", "фокус ушёл в другое окно", the clipboard's own.
lib::Status paste_via_clipboard(const std::string& text, const dictation::TargetWindow& target);

// Terminals take Ctrl+Shift+V: by a WM_CLASS name, any letter case.
bool is_terminal(const std::vector<std::string>& window_class);

// The typed text in batches of at most 64 characters (128 key records):
// carriage returns dropped.
std::vector<std::u32string> typing_batches(std::string_view text);

}  // namespace inject
