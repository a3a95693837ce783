#pragma once
// The engine benchmark: how fast each chosen recognition model transcribes the
// stored 30-second clip on this machine. One run at a time, on a thread of its
// own; the pages follow it through "bench:progress", "bench:row" and
// "bench:done", and the result is kept at model.bench with the hardware key so
// it is offered only on the hardware it was measured on.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/engine.h"
#include "lib/result.h"
#include "platform/hardware.h"

namespace bench {

// The clip's length, fixed rather than measured: the numerator of the speed
// factor and the "seconds" of the stored record and the status.
inline constexpr int TEST_CLIP_SECONDS = 30;
// The warm-up excerpt: 2 s at 16 kHz.
inline constexpr std::size_t WARMUP_SAMPLES = 32000;

inline constexpr const char* kGpuLabel = "видеокарта";
inline constexpr const char* kCpuLabel = "процессор";
inline constexpr const char* kBusyText = "Замер уже идёт";
// Version of the stored record; other versions are not offered.
inline constexpr int kRecordVersion = 3;

// A run is in progress: set by bench_run when it accepts, cleared by the run
// itself as its last step (also when it ends through an unexpected failure).
extern std::atomic<bool> running;
// The user asked to stop: set by bench_cancel, cleared only by an accepted bench_run.
extern std::atomic<bool> cancel_requested;

// One measured model.
struct BenchRow {
    std::string repo;      // the id as requested
    std::string label;     // short catalogue label, or the id
    double seconds = 0.0;  // wall-clock seconds of the timed run; 0 when it failed
    double x = 0.0;        // 30 / seconds; 0 when it failed
    std::string device;    // kGpuLabel or kCpuLabel
    std::string error;     // "" when measured
};

// {"repo", "label", "seconds", "x", "device", "error"}; numbers that are not
// finite become null.
nlohmann::json row_json(const BenchRow& row);

// The log line of a row: "тест железа: ..." at level WARN for a failed model,
// INFO with seconds and factor to one decimal for a measured one.
struct LogLine {
    const char* level;
    std::string text;
};
LogLine row_log_line(const BenchRow& row);

using EngineLoader = std::function<lib::Result<asr::EnginePtr>(const std::string& model_id, const std::string& language,
                                                               bool use_gpu)>;

// What a run takes from the machine: the engine loader and where the hardware
// is read (the GPU decision and the hardware key).
struct Machine {
    EngineLoader load_engine;  // empty: asr::load_engine
    platform::HardwareRoots hardware{};
};

// The run itself: measures the models in order, stores the record, emits
// "bench:done" and clears `running`.
void run_benchmark(std::vector<std::string> repos, const Machine& machine = {});

// Starts a run on a new thread unless one is in progress ("Замер уже идёт").
lib::Status bench_run(std::vector<std::string> repos, Machine machine = {});

// Asks the running benchmark to stop before its next model or inside its timed
// run. Also when nothing runs: the request then stays until a run is accepted.
void bench_cancel();

// {"running", "seconds", "saved", "ffmpeg"}: "saved" is the stored record when
// it is version 3 and was measured on the current hardware, else null.
nlohmann::json bench_status(const platform::HardwareRoots& hardware = {});

}  // namespace bench
