#pragma once
// The first-run wizard's commands: what is already in place, and marking the
// wizard done (which starts the features that waited for it) or due again.
#include <nlohmann/json.hpp>

#include "commands/call.h"
#include "lib/app.h"
#include "lib/result.h"

namespace commands {

// {needed, returning, components {asr, diar, ffmpeg, ytdlp}, gpu {name, available}, device, platform}.
nlohmann::ordered_json onboarding_status();
// The wizard is done; finishing also requires the recognition model, the
// diarisation models and ffmpeg.
lib::Status onboarding_skip(lib::App& app);
lib::Status onboarding_finish(lib::App& app);
// The wizard is due again: the folder watch stops and the shortcuts are let go.
lib::Status onboarding_restart(lib::App& app);

void cmd_onboarding_status(CommandCall&& call);
void cmd_onboarding_skip(CommandCall&& call);
void cmd_onboarding_finish(CommandCall&& call);
void cmd_onboarding_restart(CommandCall&& call);

}  // namespace commands
