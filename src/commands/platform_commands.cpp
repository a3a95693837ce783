#include "commands/platform_commands.h"

#include <nlohmann/json.hpp>

#include "commands/maintenance.h"
#include "lib/app.h"
#include "models/catalog.h"
#include "onboarding/onboarding.h"

namespace commands {

void cmd_platform_info(CommandCall&& call) {
    auto info = onboarding::platform_info();
    // Where model files go when the user puts them in place by hand.
    info["modelsDir"] = models::models_dir().string();
    call.reply.resolve_json_text(info.dump());
}

void cmd_list_permissions(CommandCall&& call) { call.reply.resolve(nlohmann::json::array()); }

void cmd_restart_app(CommandCall&& call) {
    // The exit tasks may wait for a recording to be written: they run on their
    // own thread, and the page gets its answer before the program goes.
    start_restart_app(lib::app());
    call.reply.resolve(nullptr);
}

}  // namespace commands
