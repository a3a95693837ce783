#pragma once
// What the call recording tests share: speech as the test server plays it,
// the live engine with the tiny speech model, the running recording's file
// and the wait for its recording thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "asr/runtime_support.h"
#include "calls/calls.h"
#include "dictation/dictation.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "support/asr_models.h"
#include "support/process.h"
#include "support/speech.h"

namespace calltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Speech as the test server plays it: 48 kHz stereo.
inline fs::path speech_wav(const fs::path& folder) {
    const auto mono = folder / "speech16.wav";
    testsupport::write_wav(mono, testsupport::espeak(testsupport::kFirstSentence, "ru"));
    const auto out = folder / "speech48.wav";
    const auto done = testsupport::run_process(
            {"/usr/bin/sox", mono.string(), "-r", "48000", "-c", "2", "-b", "16", out.string()});
    if (done.exit_code != 0) throw std::runtime_error("sox: " + done.err);
    return out;
}

// The program's live engine on the tiny model that hears every burst of
// speech as "речь", for the life of the object.
class LiveEngine {
public:
    explicit LiveEngine(const fs::path& app_dir) {
        asrtest::use_build_runtime();
        testsupport::install_speech_model(app_dir);
        handle() = live_asr::start();
    }
    ~LiveEngine() {
        handle()->requests->close();
        testsupport::reset_speech_model();
    }
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    static std::shared_ptr<live_asr::LiveAsr>& handle() { return lib::states().get<dictation::Dictation>().live; }
};

// No live engine runs in a test process unless its test starts one: what is
// asked of the idle one fails at once, as after the engine's death, rather
// than after the recognition's time limit.
inline void without_live_engine() { LiveEngine::handle()->requests->close(); }

// The recording's main file, once the start has registered it.
inline fs::path active_path(calls::Calls& calls) {
    std::lock_guard lock(calls.active_lock);
    return calls.active ? calls.active->path : fs::path();
}

inline bool wait_finished(calls::Calls& calls, std::chrono::seconds limit = 60s) {
    std::shared_ptr<std::atomic<bool>> flag;
    {
        std::lock_guard lock(calls.finishing_lock);
        flag = calls.finishing;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (flag && !flag->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return flag && flag->load();
}

}  // namespace calltest
