#pragma once
// Where recognition runs: the device choice when a pipeline is loaded, and the
// one-time measurement of an automatic GPU choice on the first file. Linux has
// no DirectML: the adapter probe answers "provider unavailable", so a GPU
// choice falls back to the CPU as a failed GPU load does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/engine.h"
#include "pipeline/engines.h"
#include "pipeline/failure.h"
#include "pipeline/progress.h"

namespace pipeline {

enum class DeviceMode { Auto, Gpu, Cpu };

// "model.device": "gpu" and "cpu" exactly; anything else (absent, not text,
// "GPU") is automatic.
DeviceMode device_mode(const nlohmann::json& settings);

// The thread-count value of calibration records: min(n - 1, 4) for n >= 2,
// 1 for one processor, 2 when the count is unknown (0).
int thread_count_value(unsigned processors);

// Whether a stored calibration record holds for this model and machine.
bool record_valid(const nlohmann::json& record, const std::string& model_id, const std::string& hardware, int threads);

// The stored record of a model in the settings, when valid.
std::optional<nlohmann::json> valid_record(const nlohmann::json& settings, const std::string& model_id,
                                           const std::string& hardware, int threads);

// The adapter of mode "gpu" (and of a recorded "gpu" choice): the record's
// "gpu_device_id" when it is an integer 0..2147483647, else 0.
std::int32_t recorded_adapter(const std::optional<nlohmann::json>& record);

// The calibration verdict: the GPU only when both times are finite and
// positive and the CPU is more than 5 % slower.
bool gpu_wins(double gpu_sec, double cpu_sec);

// 8 s of the file: the middle 128,000 samples, or all of them padded with
// zeros. `padded` holds the copy when one is needed.
std::span<const float> calibration_excerpt(std::span<const float> samples, std::vector<float>& padded);

// The 65-byte identity model the adapter probe opens.
std::span<const unsigned char> probe_model();

// Opens the probe model with the DirectML provider on one adapter.
lib::Status probe_directml(std::int32_t adapter);

// What the device choice and the calibration reach outside; tests put their
// own engines and probes here.
struct DeviceBackend {
    std::function<lib::Result<asr::EnginePtr>(const std::string& model, const std::string& language, bool gpu)>
            load_engine;
    std::function<lib::Status(std::int32_t adapter)> probe_adapter;
    std::function<std::string()> hardware;
    std::function<unsigned()> processors;
    // The clock the calibration times engines by.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};
const DeviceBackend& default_backend();

// Picks the device from "model.device" and the cached calibration record,
// loads the pipeline for the settings' model there, and falls back to the CPU
// when the GPU fails.
Result<Pipeline> choose_device(const nlohmann::json& settings, const DeviceBackend& backend = default_backend());

// Measures the GPU adapters that work against the CPU on an excerpt of the
// samples, keeps the faster engine in the pipeline and stores the verdict.
Status calibrate_device(Pipeline& pipeline, std::span<const float> samples, const std::atomic<bool>& cancel,
                        const Reporter& reporter, const DeviceBackend& backend = default_backend());

// Seconds of the second of two recognition runs over the excerpt (at least
// 0.001), by the given clock.
Result<double> time_engine(asr::Engine& engine, std::span<const float> excerpt, const std::atomic<bool>& cancel,
                           const std::function<std::chrono::steady_clock::time_point()>& now);

}  // namespace pipeline
