#pragma once
// The live recognition engine shared by dictation and the live lines of call
// recordings: one thread "vl-live-asr" that keeps at most one recogniser in
// memory, builds it from the current choice and serves one request at a time.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "asr/engine.h"
#include "lib/channel.h"
#include "lib/clock.h"
#include "lib/result.h"
#include "live_asr/choice.h"

namespace live_asr {

using Answer = lib::Result<std::vector<asr::Word>>;
using ReplyChannel = lib::Channel<Answer>;

struct Recognize {
    std::shared_ptr<ReplyChannel> reply;
    std::vector<float> audio;  // 16 kHz mono
};
struct Unload {};
using Request = std::variant<Recognize, Unload>;

template <class T>
struct LockedCell {
    std::mutex lock;
    T value{};

    T read() {
        std::lock_guard guard(lock);
        return value;
    }
    void write(T v) {
        std::lock_guard guard(lock);
        value = std::move(v);
    }
};

// The shared handle. The thread holds the cells and the receiving end, never
// the handle itself.
struct LiveAsr {
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    // Processing seconds per second of audio, averaged; 0 until measured.
    std::shared_ptr<LockedCell<float>> rtf = std::make_shared<LockedCell<float>>();
    // The key of the engine in memory.
    std::shared_ptr<LockedCell<std::optional<std::string>>> loaded =
            std::make_shared<LockedCell<std::optional<std::string>>>();
    std::mutex requests_lock;
    std::shared_ptr<lib::Channel<Request>> requests = std::make_shared<lib::Channel<Request>>();

    // False when the thread's receiving end is gone.
    bool send(Request request);
    // Asks the thread to drop its engine; a gone thread is ignored.
    void unload() { (void)send(Unload{}); }
};

// What the thread reaches outside; tests put their own loader and clock here.
struct Backend {
    std::function<AsrChoice()> choice;
    std::function<lib::Result<asr::EnginePtr>(const std::string& model, const std::string& language, bool use_gpu)>
            load;
    lib::Clock* clock = nullptr;
};
const Backend& default_backend();

// "model|language|dml" or "…|cpu": the device asked for, not the one used.
std::string engine_key(const AsrChoice& choice);

// The idle time before the engine is dropped: "dictation.idle_unload_sec"
// (default 300) clamped to 30..3600, whole seconds.
std::chrono::seconds idle_limit(const nlohmann::json& settings);

// The moving average of the speed: the first sample as it is, then 0.3 of
// each new sample over 0.7 of the average.
float next_rtf(float average, float sample);

// Serves the requests until the queue closes; then closes it for good, so
// later sends fail.
void engine_thread(std::shared_ptr<lib::Channel<Request>> requests, std::shared_ptr<std::atomic<bool>> busy,
                   std::shared_ptr<LockedCell<float>> rtf,
                   std::shared_ptr<LockedCell<std::optional<std::string>>> loaded, Backend backend);

// Starts "vl-live-asr" for a new handle; throws std::system_error when the
// thread cannot be created.
std::shared_ptr<LiveAsr> start(Backend backend = default_backend());

}  // namespace live_asr
