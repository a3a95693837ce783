#pragma once
// Commands of dictation, the global hot keys and the overlays' positions.
#include "commands/call.h"

namespace commands {

void cmd_dictation_status(CommandCall&& call);
void cmd_set_dictation_enabled(CommandCall&& call);
void cmd_set_hotkey(CommandCall&& call);
void cmd_dictation_start_in_app(CommandCall&& call);
void cmd_dictation_stop(CommandCall&& call);
void cmd_dictation_overlay_hide(CommandCall&& call);
void cmd_dictation_orb_radius(CommandCall&& call);
void cmd_dictation_orb_view(CommandCall&& call);

}  // namespace commands
