#pragma once
// Putting dictated text into another program: on the clipboard, pasted into
// the target window, or typed into it when the clipboard holds something else.
#include <string>
#include <string_view>
#include <vector>

#include "dictation/target.h"
#include "lib/result.h"
#include "platform/desktop_input.h"

namespace inject {

// The clipboard holds exactly this text afterwards.
lib::Status clipboard_insert(const std::string& text);

// Pastes with the keys the target binds, and puts the clipboard's earlier
// text back once the target itself has fetched the pasted one; types the text
// when the clipboard holds other content or its owner does not answer.
// Errors: "пустой текст", "фокус ушёл в другое окно", "окно не забрало текст
// из буфера обмена" (the text stays there), the clipboard's own.
lib::Status paste_via_clipboard(const std::string& text, const dictation::TargetWindow& target);

// The paste keys of a program by a WM_CLASS name, any letter case: the
// terminals that paste only PRIMARY by a key get Shift+Insert, the others
// Ctrl+Shift+V, every other program Ctrl+V.
platform::PasteKeys paste_keys(const std::vector<std::string>& window_class);

// The typed text in batches of at most 64 characters (128 key records):
// carriage returns dropped.
std::vector<std::u32string> typing_batches(std::string_view text);

}  // namespace inject
