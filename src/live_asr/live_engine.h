#pragma once
// The live-recognition engine shared by dictation and live call lines. Its
// requests run one at a time on the thread "vl-live-asr".
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/channel.h"

namespace live_asr {

using Request = std::function<void()>;

struct LiveEngine {
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::pair<std::mutex, std::optional<std::string>>> text_slot =
            std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    std::shared_ptr<lib::Channel<Request>> commands = std::make_shared<lib::Channel<Request>>();
};

// Serves the engine's requests until the channel closes, with `busy` raised
// while a request runs.
void engine_thread(std::shared_ptr<lib::Channel<Request>> requests, std::shared_ptr<std::atomic<bool>> busy);

// Starts "vl-live-asr" for the engine; throws std::system_error when it cannot.
std::thread start(const LiveEngine& engine);

}  // namespace live_asr
