#include "commands/off_main.h"

#include <memory>

#include "commands/args.h"
#include "offload/offload.h"

namespace commands {

void answer_off_main(CommandCall&& call, std::function<lib::Result<nlohmann::json>()> body) {
    spawn_task(std::move(call),
               [body = std::move(body)](CommandCall& c) { answer(c, offload::run<nlohmann::json>(body).get()); });
}

}  // namespace commands
