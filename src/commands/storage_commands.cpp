#include "commands/storage_commands.h"

#include <string>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/off_main.h"
#include "storage/areas.h"

namespace commands {

void cmd_storage_quick(CommandCall&& call) { call.reply.resolve(storage::storage_quick()); }

void cmd_storage_scan(CommandCall&& call) { answer(call, storage::storage_scan()); }

void cmd_storage_clear(CommandCall&& call) {
    auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    // Two measurements of up to eight seconds each and the deletions between
    // them: the windows keep answering meanwhile.
    answer_off_main(std::move(call), [id = std::move(*id)]() -> lib::Result<nlohmann::json> {
        auto freed = storage::storage_clear(id);
        if (!freed) return lib::fail(freed.error());
        return nlohmann::json(*freed);
    });
}

void cmd_storage_open(CommandCall&& call) {
    auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    answer(call, storage::storage_open(*id));
}

}  // namespace commands
