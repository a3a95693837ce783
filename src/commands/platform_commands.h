#pragma once
// What this build can do, how its views are drawn, the system permissions it
// needs (none), and the restart.
#include <functional>
#include <string_view>

#include "commands/call.h"
#include "onboarding/onboarding.h"

namespace commands {

// Which features have every command their pages call answered by a handler,
// as `is_built` tells for each command name.
onboarding::BuiltFeatures built_features(const std::function<bool(std::string_view)>& is_built);

void cmd_platform_info(CommandCall&& call);
// How the views are drawn, for the page's animated background.
void cmd_render_facts(CommandCall&& call);
void cmd_list_permissions(CommandCall&& call);
void cmd_restart_app(CommandCall&& call);

}  // namespace commands
