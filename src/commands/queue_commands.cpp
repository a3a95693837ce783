/*
 * Each handler is a thin bridge from a page's call to the job queue. It reads and checks its
 * argument, if it takes one, and passes it on with the one jobs::AppState held in the state store.
 * A bad argument rejects the call before the queue is touched.
 */
#include "commands/queue_commands.h"

#include "jobs/app_state.h"
#include "events/notices.h"
#include "commands/args.h"
#include "jobs/enqueue.h"
#include "jobs/job_records.h"
#include "lib/app.h"
#include "lib/state_store.h"

namespace commands {

void cmd_enqueue_paths(CommandCall&& call) {
    const auto paths = read_arg<std::vector<std::string>>(call, "paths");
    if (!paths) return call.reply.reject(paths.error());
    answer(call, jobs::enqueue_paths(lib::app(), lib::states().get<jobs::AppState>(), *paths));
}

void cmd_queue_snapshot(CommandCall&& call) {
    call.reply.resolve(jobs::queue_snapshot(lib::states().get<jobs::AppState>()));
}

void cmd_app_notices(CommandCall&& call) { call.reply.resolve(events::notices()); }

void cmd_cancel_job(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    call.reply.resolve(jobs::cancel_job(lib::states().get<jobs::AppState>(), *file));
}

}  // namespace commands
