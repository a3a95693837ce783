#pragma once
// The pages' command for a web link: the link is accepted and its download
// runs as a link job.
#include <string>

#include "jobs/app_state.h"
#include "commands/call.h"
#include "lib/app.h"
#include "lib/result.h"

namespace commands {

// Checks the link, keeps its key in the link-job map and starts the link job
// on a thread of its own. Error: the sentence that refuses the link.
lib::Status accept_link(lib::App& app, AppState& state, const std::string& url);

void cmd_transcribe_url(CommandCall&& call);

}  // namespace commands
