#pragma once
// The user's Trash (the freedesktop Trash, through GIO): files moved
// there keep a record of where they came from, so a file manager can restore them.
#include <string>

#include "lib/result.h"

namespace platform {

// Moves one file or folder to the Trash of its file system.
lib::Status move_to_trash(const std::string& path);

}  // namespace platform
