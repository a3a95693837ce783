#include "commands/link_commands.h"

#include <system_error>

#include "commands/args.h"
#include "jobs/link_job.h"
#include "jobs/link_key.h"
#include "jobs/temp_downloads.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "offload/offload.h"

namespace commands {

lib::Status accept_link(lib::App& app, AppState& state, const std::string& url) {
    auto key = link_key(url);
    if (!key) return lib::fail(key.error());
    if (auto added = state.begin_link(*key); !added) return lib::fail(added.error());
    clean_temp_downloads();
    try {
        lib::spawn_thread({}, [&app, key = *key] { transcribe_url(app, key); }).detach();
    } catch (const std::system_error& e) {
        state.end_link(*key);
        return lib::fail(offload::body_failed(e.what()));
    }
    return {};
}

void cmd_transcribe_url(CommandCall&& call) {
    const auto url = read_arg<std::string>(call, "url");
    if (!url) return call.reply.reject(url.error());
    answer(call, accept_link(lib::app(), lib::states().get<AppState>(), *url));
}

}  // namespace commands
