#pragma once
// Reading and changing settings from the pages.
#include <string_view>

#include "commands/call.h"

namespace commands {

void cmd_get_settings(CommandCall&& call);
void cmd_set_setting(CommandCall&& call);
void cmd_set_config_value(CommandCall&& call);
void cmd_set_notion_key(CommandCall&& call);

// Keys that only their own commands may write (stored secrets among them).
bool key_owned_elsewhere(std::string_view key);

}  // namespace commands
