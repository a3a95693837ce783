#pragma once
// Reading and changing settings from the pages.
#include <string_view>

#include "commands/call.h"

namespace commands {

void cmd_get_settings(CommandCall&& call);
void cmd_set_setting(CommandCall&& call);
void cmd_set_config_value(CommandCall&& call);

// Whether a dotted settings key is well formed: 1 to 128 bytes, non-empty
// segments of ASCII letters, digits, "_" and "-".
bool valid_settings_key(std::string_view key);
// Keys that only their own commands may write (stored secrets among them).
bool key_owned_elsewhere(std::string_view key);

}  // namespace commands
