#pragma once
// System-wide shortcuts: grabbed on the X server for the whole desktop, their
// presses and releases delivered in order on a thread of their own.
#include <functional>

#include "lib/result.h"
#include "platform/shortcut.h"

namespace platform {

enum class KeyEvent { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut& shortcut, KeyEvent event)>;

// Sets the one handler of every registered shortcut (before the first
// registration). The handler runs on the delivery thread, one event at a time;
// a slow handler delays later events, never the key grabbing.
void set_shortcut_handler(ShortcutHandler handler);

// Grabs the shortcut with every NumLock/CapsLock variant. Error: the server's
// text, e.g. for a combination another program holds (BadAccess), or why the
// key cannot be grabbed here (no display, no such key).
lib::Status register_shortcut(const Shortcut& shortcut);

// Releases every shortcut grabbed through here.
void unregister_all_shortcuts();

}  // namespace platform
