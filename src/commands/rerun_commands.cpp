#include "commands/rerun_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "jobs/rerun.h"
#include "lib/state_store.h"

namespace commands {

void cmd_regenerate(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto model = read_arg<std::optional<std::string>>(call, "model");
    if (!model) return call.reply.reject(model.error());
    answer(call, jobs::regenerate(lib::app(), lib::states().get<jobs::AppState>(), *file, *model));
}

void cmd_rediarize(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto speakers = read_arg<std::optional<std::int64_t>>(call, "numSpeakers");
    if (!speakers) return call.reply.reject(speakers.error());
    auto split = jobs::rediarize(lib::app(), lib::states().get<jobs::AppState>(), *file, *speakers);
    if (!split) return call.reply.reject(split.error());
    call.reply.resolve(nlohmann::json(*split));
}

}  // namespace commands
