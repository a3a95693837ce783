#include "commands/platform_commands.h"

#include <nlohmann/json.hpp>

#include "ui_close/close.h"
#include "lib/app.h"
#include "onboarding/onboarding.h"

namespace commands {

void cmd_platform_info(CommandCall&& call) { call.reply.resolve_json_text(onboarding::platform_info().dump()); }

void cmd_list_permissions(CommandCall&& call) { call.reply.resolve(nlohmann::json::array()); }

void cmd_restart_app(CommandCall&& call) {
    // The exit tasks may wait for a recording to be written: they run on their
    // own thread, and the page gets its answer before the program goes.
    ui_close::start_restart(lib::app());
    call.reply.resolve(nullptr);
}

}  // namespace commands
