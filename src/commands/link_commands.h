#pragma once
// The pages' command for a web link: the link is accepted and its download
// runs as a link job.
#include "commands/call.h"

namespace commands {

void cmd_transcribe_url(CommandCall&& call);

}  // namespace commands
