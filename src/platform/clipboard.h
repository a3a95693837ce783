#pragma once
// The desktop clipboard (the X CLIPBOARD selection). Our own text is served by
// a thread with its own connection, never by the window shell's main loop, so
// clipboard work cannot wait on a busy main thread.
#include <chrono>
#include <optional>
#include <string>

#include "lib/result.h"

namespace platform::clipboard {

enum class Content { Empty, Text, Other };

// What the clipboard holds, by the forms its owner offers: only text forms
// (UTF8_STRING, STRING, TEXT, text/plain…) count as text. Error: no display,
// or the owner did not answer within `limit`.
lib::Result<Content> content(std::chrono::milliseconds limit);

// The clipboard's text; nothing when it holds none. Error as for content.
lib::Result<std::optional<std::string>> read_text(std::chrono::milliseconds limit);

// Makes us the owner with this text. Error: "буфер обмена занят (…)".
lib::Status write_text(const std::string& text);

// Waits until a program has fetched the text of our latest write; false when
// none did within `limit` or another owner took the clipboard.
bool wait_fetched(std::chrono::milliseconds limit);

}  // namespace platform::clipboard
