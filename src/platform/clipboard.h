#pragma once
// The desktop clipboard (the X CLIPBOARD selection). Our own text is served by
// a thread with its own connection, never by the window shell's main loop, so
// clipboard work cannot wait on a busy main thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.h"

namespace platform::clipboard {

enum class Content { Empty, Text, Other };

// What the clipboard holds, by the forms its owner offers: only text forms
// (UTF8_STRING, STRING, TEXT, text/plain…) count as text. Error: no display,
// or the owner did not answer within `limit`.
lib::Result<Content> content(std::chrono::milliseconds limit);

enum class Selection { Clipboard, Primary };

// The clipboard's (or PRIMARY's) text; nothing when it holds none. Error as
// for content.
lib::Result<std::optional<std::string>> read_text(std::chrono::milliseconds limit,
                                                  Selection which = Selection::Clipboard);

// Where a write puts the text: the CLIPBOARD, or PRIMARY as well for the
// terminals that paste only PRIMARY by a key. PRIMARY keeps its own text when
// a later write is for the CLIPBOARD alone.
enum class Selections { Clipboard, ClipboardAndPrimary };

// Makes us the owner with this text. Error: "буфер обмена занят (…)".
lib::Status write_text(const std::string& text, Selections where = Selections::Clipboard);

// Puts PRIMARY back as it was before a write for it: this text, or no owner
// at all when nothing was selected (a PRIMARY held by another program is left).
lib::Status restore_primary(const std::optional<std::string>& text);

// Fetches of the latest write's text count from now on.
void watch_fetches();

// Waits until the program that shows `window` (the same X client) has fetched
// the latest write's text since `watch_fetches`; fetches by any other program,
// such as a clipboard manager, do not count. False when it did not within
// `limit`, or another owner took the clipboard before it did.
bool wait_fetched_by(std::uint64_t window, std::chrono::milliseconds limit);

}  // namespace platform::clipboard
