#include "live_asr/live_engine.h"

#include "lib/threads.h"

namespace live_asr {

void engine_thread(std::shared_ptr<lib::Channel<Request>> requests, std::shared_ptr<std::atomic<bool>> busy) {
    while (auto request = requests->recv()) {
        busy->store(true);
        (*request)();
        busy->store(false);
    }
}

std::thread start(const LiveEngine& engine) {
    return lib::spawn_thread("vl-live-asr",
                             [requests = engine.commands, busy = engine.busy] { engine_thread(requests, busy); });
}

}  // namespace live_asr
