/*
 * Runs one thread that owns the recogniser and takes requests from a channel. start makes the
 * shared cells and launches engine_thread, which hands each Recognize to serve; that gets its
 * answer from recognize, which calls build when the choice has changed, and sends it to the
 * request's own reply channel. The engine is touched by this thread alone, while busy, rtf and
 * loaded let others watch it. A failed answer, an Unload or idling past the limit drops the
 * engine, and the next Recognize builds it again.
 */
#include "live_asr/live_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "asr/load.h"
#include "config/config.h"
#include "lib/threads.h"
#include "logs/log.h"

namespace live_asr {
namespace {

using Seconds = std::chrono::duration<double>;

struct LoadedEngine {
    std::string key;
    asr::EnginePtr engine;
};

struct ThreadState {
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<LockedCell<float>> rtf;
    std::shared_ptr<LockedCell<std::optional<std::string>>> loaded;
    Backend backend;
    std::optional<LoadedEngine> engine;

    // The line goes to the log before the engine reads as gone, so whoever
    // sees it gone finds why.
    void drop_engine(const char* log_line = nullptr) {
        engine.reset();
        if (log_line) logs::info(log_line);
        loaded->write(std::nullopt);
    }
};

std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Builds the engine for the choice, the CPU after a failed DirectML attempt.
lib::Status build(ThreadState& s, const AsrChoice& choice, const std::string& key, double& build_sec) {
    auto& clock = *s.backend.clock;
    const auto began = clock.now();
    auto built = s.backend.load(choice.model, choice.language, choice.use_gpu);
    if (!built && choice.use_gpu) {
        logs::warn("диктовка: DirectML не поднял модель, беру CPU: " + built.error());
        built = s.backend.load(choice.model, choice.language, false);
    }
    if (!built) return lib::fail(built.error());
    // The clock was read before the first attempt, so this covers a failed GPU attempt as well as
    // the CPU one.
    build_sec = Seconds(clock.now() - began).count();
    logs::info("диктовка: модель " + key + " поднята за " + one_decimal(build_sec) + "с");
    // The key names the device asked for even after a fallback. Stored as "cpu", it would not
    // match the next request's "dml" key and the engine would be rebuilt every time.
    s.loaded->write(key);
    s.engine = LoadedEngine{key, std::move(built).value()};
    return {};
}

Answer recognize(ThreadState& s, const std::vector<float>& audio, double& build_sec) {
    const auto choice = s.backend.choice();
    const auto key = engine_key(choice);
    if (!s.engine || s.engine->key != key) {
        // The old engine is freed before the new one loads, so this thread does not hold two
        // models at once.
        if (s.engine) s.engine.reset();
        s.loaded->write(std::nullopt);
        if (auto built = build(s, choice, key, build_sec); !built) return lib::fail(built.error());
    }
    return s.engine->engine->transcribe(audio);
}

// Closes a request's reply channel when the thread is done with it, even by
// an abnormal end: the caller then stops waiting at once.
struct ReplyCloser {
    std::shared_ptr<ReplyChannel> reply;
    ~ReplyCloser() { reply->close(); }
};

void serve(ThreadState& s, Recognize& request) {
    ReplyCloser closer{request.reply};
    auto& clock = *s.backend.clock;
    s.busy->store(true);
    const float audio_sec = static_cast<float>(request.audio.size()) / static_cast<float>(asr::kSampleRate);
    const auto began = clock.now();
    double build_sec = 0.0;
    Answer answer = lib::fail(std::string());
    // A throwing engine must not end the thread that call recordings and
    // dictation share: the request gets an error and the engine is rebuilt.
    try {
        answer = recognize(s, request.audio, build_sec);
    } catch (const std::exception& e) {
        answer = lib::fail(std::string("распознавание упало: ") + e.what());
    } catch (...) {
        answer = lib::fail(std::string("распознавание упало"));
    }
    // An error returned by the engine drops it just as a throw does. After a failed build there is
    // nothing to drop and loaded is already empty.
    if (!answer && s.engine) s.drop_engine();
    const double elapsed = Seconds(clock.now() - began).count();
    const bool measured = answer.ok() && audio_sec > 0.1f;
    // Cleared before the send, so a caller that has its answer no longer sees busy set by its own
    // request.
    s.busy->store(false);
    (void)request.reply->send(std::move(answer));
    if (measured) {
        // 10 s of audio served in 3 s, 1 s of it building, gives 0.2: loading does not count as
        // recognition speed.
        const float sample = static_cast<float>(std::max(0.0, elapsed - build_sec)) / audio_sec;
        std::lock_guard lock(s.rtf->lock);
        s.rtf->value = next_rtf(s.rtf->value, sample);
    }
}

// Closes the queue however the thread ends, so senders learn it is gone and a
// request it held gets "оборвался" from its closed reply channel.
struct QueueCloser {
    std::shared_ptr<lib::Channel<Request>> requests;
    ~QueueCloser() { requests->close(); }
};

}  // namespace

bool LiveAsr::send(Request request) {
    std::lock_guard lock(requests_lock);
    return requests->send(std::move(request));
}

const Backend& default_backend() {
    static const Backend backend{[] { return AsrChoice::from_config(); },
                                 [](const std::string& model, const std::string& language, bool use_gpu) {
                                     return asr::load_engine(model, language, use_gpu);
                                 },
                                 &lib::steady_clock()};
    return backend;
}

std::string engine_key(const AsrChoice& choice) {
    return choice.model + "|" + choice.language + "|" + (choice.use_gpu ? "dml" : "cpu");
}

std::chrono::seconds idle_limit(const nlohmann::json& settings) {
    // std::clamp passes NaN through, since every comparison with it is false; hence the check
    // before the cast. 10 gives 30 s and 45.9 gives 45 s.
    const double v = std::clamp(config::get_f64(settings, "dictation.idle_unload_sec", 300.0), 30.0, 3600.0);
    return std::chrono::seconds(static_cast<long long>(std::isnan(v) ? 300.0 : v));
}

// An average of 0.4 and a sample of 0.2 give 0.06 + 0.28 = 0.34.
float next_rtf(float average, float sample) { return average == 0.0f ? sample : 0.3f * sample + 0.7f * average; }

void engine_thread(std::shared_ptr<lib::Channel<Request>> requests, std::shared_ptr<std::atomic<bool>> busy,
                   std::shared_ptr<LockedCell<float>> rtf,
                   std::shared_ptr<LockedCell<std::optional<std::string>>> loaded, Backend backend) {
    // Declared before s and so destroyed after it: the engine is gone by the time the thread's end
    // closes the queue.
    QueueCloser closer{requests};
    ThreadState s{std::move(busy), std::move(rtf), std::move(loaded), std::move(backend), std::nullopt};
    auto& clock = *s.backend.clock;
    for (;;) {
        // Computed anew on each pass, so any request, even an Unload, restarts the idle time, and
        // a changed setting applies from then on.
        const auto deadline = clock.now() + idle_limit(config::load());
        auto request = requests->recv_until(clock, deadline);
        if (!request) {
            // Receiving nothing means either a finished queue or a passed deadline; only the first
            // ends the thread.
            if (requests->finished()) break;
            if (s.engine) s.drop_engine("диктовка: модель выгружена по простою");
            continue;
        }
        if (std::holds_alternative<Unload>(*request)) {
            if (s.engine) s.drop_engine("диктовка: модель выгружена");
            continue;
        }
        serve(s, std::get<Recognize>(*request));
    }
    s.engine.reset();
}

std::shared_ptr<LiveAsr> start(Backend backend) {
    auto live = std::make_shared<LiveAsr>();
    lib::spawn_thread("vl-live-asr", [requests = live->requests, busy = live->busy, rtf = live->rtf,
                                      loaded = live->loaded, backend = std::move(backend)]() mutable {
        engine_thread(std::move(requests), std::move(busy), std::move(rtf), std::move(loaded), std::move(backend));
    }).detach();
    return live;
}

}  // namespace live_asr
