/*
 * Answers the pages' questions about models and components and starts their downloads. The two
 * queries reply with ready JSON text, and the download commands answer with whether the start
 * succeeded, not with the finished download.
 */
#include "commands/model_commands.h"

#include <string>
#include <system_error>

#include "bench/catalogue.h"
#include "jobs/idle_engines.h"
#include "commands/args.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/components.h"
#include "models/download_job.h"

namespace commands {

void cmd_list_models(CommandCall&& call) {
    // Ordered: the rows keep the member order the pages were written against.
    call.reply.resolve_json_text(bench::catalogue_json(bench::model_catalogue()).dump());
}

void cmd_models_status(CommandCall&& call) {
    const auto present = models::tools_present();
    // Sent as text from an ordered object, since a plain nlohmann::json would sort the members by
    // name.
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
    // Only the check matters here, the path itself is unused: a bad repo name is refused before
    // any download starts.
    if (auto ok = models::repo_path(*repo); !ok) return call.reply.reject(ok.error());

    // A new current model: the loaded engines are let go.
    const auto model_changed = [] { jobs::drop_idle_engines(lib::states().get<jobs::AppState>()); };
    if (auto started = models::start_model_download(*repo, model_changed); !started)
        return call.reply.reject(started.error());
    call.reply.resolve(nullptr);
}

void cmd_download_models(CommandCall&& call) { answer(call, models::start_components_download()); }

}  // namespace commands
