#include "commands/rerun_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/off_main.h"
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
    // It reads the record's files and may split a call's voices at once: in
    // turn with the history's other commands, off the window's thread.
    answer_in_turn(std::move(call), [file = *file, speakers = *speakers](CommandCall& c) {
        auto split = jobs::rediarize(lib::app(), lib::states().get<jobs::AppState>(), file, speakers);
        if (!split) return c.reply.reject(split.error());
        c.reply.resolve(nlohmann::json(*split));
    });
}

}  // namespace commands
