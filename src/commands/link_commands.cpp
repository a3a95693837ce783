/*
 * Turns a page's "url" argument into a link job and answers the call with what accepting the link
 * returned.
 */
#include "commands/link_commands.h"

#include "commands/args.h"
#include "jobs/link_job.h"
#include "lib/state_store.h"

namespace commands {

void cmd_transcribe_url(CommandCall&& call) {
    const auto url = read_arg<std::string>(call, "url");
    if (!url) return call.reply.reject(url.error());
    answer(call, jobs::accept_link(lib::app(), lib::states().get<jobs::AppState>(), *url));
}

}  // namespace commands
