#pragma once
// Letting the pages load one of the user's media files.
#include "commands/call.h"

namespace commands {

inline constexpr const char* kMediaNotFound = "видеофайл не найден — возможно, он был перемещён или удалён";

void cmd_allow_asset(CommandCall&& call);

}  // namespace commands
