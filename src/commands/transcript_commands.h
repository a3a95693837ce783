#pragma once
// The job screen's transcript: naming a speaker (and learning the voice) and
// writing the transcript to a file.
#include "commands/call.h"

namespace commands {

void cmd_rename_speaker(CommandCall&& call);
void cmd_export_transcript(CommandCall&& call);

}  // namespace commands
