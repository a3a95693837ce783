#include "commands/model_commands.h"

#include <string>
#include <system_error>

#include "bench/catalogue.h"
#include "jobs/app_state.h"
#include "commands/args.h"
#include "commands/maintenance.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/components.h"
#include "models/download_job.h"
#include "offload/offload.h"
#include "storage/areas.h"

namespace commands {

void cmd_list_models(CommandCall&& call) {
    // Ordered: the rows keep the member order the pages were written against.
    call.reply.resolve_json_text(bench::catalogue_json(bench::model_catalogue()).dump());
}

void cmd_models_status(CommandCall&& call) {
    const auto present = storage::tools_present();
    nlohmann::ordered_json out;
    out["asr"] = present.asr;
    out["diar"] = present.diar;
    out["ffmpeg"] = present.ffmpeg;
    out["ytdlp"] = present.ytdlp;
    call.reply.resolve_json_text(out.dump());
}

void cmd_download_model(CommandCall&& call) {
    const auto repo = read_arg<std::string>(call, "repo");
    if (!repo) return call.reply.reject(repo.error());
    if (auto ok = models::repo_path(*repo); !ok) return call.reply.reject(ok.error());

    auto& state = lib::states().get<AppState>();
    bool idle = false;
    if (!state.components_busy.compare_exchange_strong(idle, true)) return call.reply.reject(kDownloadBusy);
    try {
        lib::spawn_thread({}, [id = *repo] { models::download_model(id); }).detach();
    } catch (const std::system_error& e) {
        // No thread, no job to release the flag: release it here.
        models::notify_components();
        return call.reply.reject(offload::body_failed(e.what()));
    }
    call.reply.resolve(nullptr);
}

void cmd_download_models(CommandCall&& call) { answer(call, start_download_models(lib::app())); }

}  // namespace commands
