/*
 * Moves a command's work off the calling thread and still answers its call, either independently
 * or in the order the calls were handed over.
 */
#include "commands/off_main.h"

#include <memory>

#include "commands/args.h"
#include "lib/panic.h"
#include "offload/in_turn.h"
#include "offload/offload.h"

namespace commands {

void answer_off_main(CommandCall&& call, std::function<lib::Result<nlohmann::json>()> body) {
    spawn_task(std::move(call),
               [body = std::move(body)](CommandCall& c) { answer(c, offload::run<nlohmann::json>(body).get()); });
}

void answer_in_turn(CommandCall&& call, std::function<void(CommandCall&)> body) {
    // Shared because std::function needs a copyable callable, and because the call must still be
    // here to be rejected if queueing fails.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    const bool queued = offload::run_in_turn([shared, body = std::move(body)] {
        try {
            body(*shared);
        } catch (...) {
            shared->reply.reject(offload::body_failed(lib::report_exception(std::current_exception())));
        }
    });
    if (!queued) shared->reply.reject(offload::body_failed("не удалось запустить поток"));
}

}  // namespace commands
