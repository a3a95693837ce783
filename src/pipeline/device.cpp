/*
 * Chooses between GPU and CPU for speech recognition and remembers the measured choice in the
 * settings. choose_device reads the setting and the stored record, probes the adapter, loads a
 * pipeline and marks whether calibration is still due. calibrate_device then times engines on one
 * excerpt, installs the winner and writes the record that the next choose_device will read. The
 * adapter travels through the process-wide asr::gpu_device_index, so it has to be set before each
 * GPU load. DeviceBackend supplies loading, probing, hardware identity and the clock, which lets
 * callers substitute them.
 */
#include "pipeline/device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "asr/labels.h"
#include "asr/load.h"
#include "asr/ort.h"
#include "asr/ort_runtime.h"
#include "config/config.h"
#include "hardware/hardware.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "platform/process.h"

namespace pipeline {
namespace {

using nlohmann::json;

// 128000 samples are 8 s at 16 kHz; kExcerptSeconds repeats that length for the log message, so
// the two must change together.
constexpr std::size_t kExcerptSamples = 128000;
constexpr int kExcerptSeconds = 8;
constexpr std::int32_t kMaxProbedAdapters = 8;
// record_valid rejects a record with another version, so raising this number makes automatic mode
// calibrate again.
constexpr int kRecordVersion = 2;

// load_engine takes no adapter argument, so the index is passed through this shared atomic.
// Negative values become 0.
void set_adapter(std::int32_t adapter) { asr::gpu_device_index.store(std::max<std::int32_t>(adapter, 0)); }

json seconds_or_null(double seconds) {
    // JSON has no NaN or infinity, so such a time is stored as null.
    if (!std::isfinite(seconds)) return nullptr;
    return seconds;
}

std::string one_decimal(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    return buf;
}

// Inserts or replaces the model's record under the settings lock, read afresh.
Status write_record(const std::string& model_id, json record) {
    // Held from the read through the save, so another writer that takes the same lock cannot have
    // its settings overwritten by a stale copy.
    std::lock_guard lock(config::settings_lock());
    auto settings = config::read_or_quarantine(config::config_path());
    if (!settings) return lib::fail(settings.error());
    json& all = *settings;
    const json* benchmarks = config::find(all, "model.auto_benchmarks");
    // A missing or non-object value is replaced first, because indexing a JSON string or number by
    // key would throw.
    if (!benchmarks || !benchmarks->is_object()) config::set_path(all, "model.auto_benchmarks", json::object());
    // Model ids carry dots, so the last step is not a dotted key.
    all["model"]["auto_benchmarks"][model_id] = std::move(record);
    auto saved = config::save(all);
    if (!saved) return lib::fail(saved.error());
    return lib::Ok{};
}

Result<Pipeline> load_pipeline(bool use_gpu, const DeviceBackend& backend, const std::string& model_id) {
    asr::AsrSlot slot;
    asr::resolve_language(slot, use_gpu, backend.load_engine, model_id);
    if (!slot.loaded) return lib::fail(slot.error);
    Pipeline out;
    out.model = std::move(slot.model_id);
    out.language = std::move(slot.language);
    out.engine = std::move(slot.engine);
    // This is the device asked for; single sessions may still have fallen back to the CPU.
    out.on_gpu = use_gpu;
    return out;
}

// ORT status to text, releasing it.
std::string take_message(const OrtApi& api, OrtStatus* status) {
    // The message belongs to the status, so it is copied before the status is released.
    std::string text = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return text;
}

}  // namespace

DeviceMode device_mode(const json& settings) {
    const json* value = config::find(settings, "model.device");
    if (value && value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text == "gpu") return DeviceMode::Gpu;
        if (text == "cpu") return DeviceMode::Cpu;
    }
    // A missing setting, a non-string or an unknown word all mean automatic choice.
    return DeviceMode::Auto;
}

int thread_count_value(unsigned processors) {
    if (processors == 0) return 2;
    if (processors == 1) return 1;
    // One processor is left free and the count stops at 4: 4 processors give 3 threads, 16 give 4.
    return static_cast<int>(std::min<unsigned>(processors - 1, 4));
}

// A record counts only for the same model, hardware, format version and thread count, since a
// change in one of them makes the old timings incomparable. The choice must also be one of the two
// known words, which choose_device relies on when it reads it.
bool record_valid(const json& record, const std::string& model_id, const std::string& hardware, int threads) {
    if (!record.is_object()) return false;
    const auto text_is = [&](const char* key, const std::string& want) {
        const auto it = record.find(key);
        return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == want;
    };
    const auto integer_is = [&](const char* key, std::int64_t want) {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_number_integer()) return false;
        // nlohmann stores parsed non-negative integers as unsigned but values built from an int as
        // signed, so both forms are compared. The cast relies on want not being negative.
        if (it->is_number_unsigned()) return it->get<std::uint64_t>() == static_cast<std::uint64_t>(want);
        return it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() == want;
    };
    if (!text_is("model", model_id) || !text_is("hardware", hardware)) return false;
    if (!integer_is("version", kRecordVersion) || !integer_is("cpu_threads", threads)) return false;
    return text_is("choice", "gpu") || text_is("choice", "cpu");
}

std::optional<json> valid_record(const json& settings, const std::string& model_id, const std::string& hardware,
                                 int threads) {
    const json* benchmarks = config::find(settings, "model.auto_benchmarks");
    if (!benchmarks || !benchmarks->is_object()) return std::nullopt;
    // The id is looked up directly as one key, matching how write_record stores it.
    const auto it = benchmarks->find(model_id);
    if (it == benchmarks->end() || !record_valid(*it, model_id, hardware, threads)) return std::nullopt;
    return *it;
}

std::int32_t recorded_adapter(const std::optional<json>& record) {
    if (!record) return 0;
    const auto it = record->find("gpu_device_id");
    // A null id, as written when no GPU could be measured, also ends here and gives adapter 0.
    if (it == record->end() || !it->is_number_integer()) return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // An id beyond the 32-bit range falls back to 0 instead of wrapping: 3000000000 gives 0.
        return v <= static_cast<std::uint64_t>(kMax) ? static_cast<std::int32_t>(v) : 0;
    }
    const auto v = it->get<std::int64_t>();
    return v >= 0 && v <= kMax ? static_cast<std::int32_t>(v) : 0;
}

bool gpu_wins(double gpu_sec, double cpu_sec) {
    // The GPU must be more than 5% faster to be chosen: at 2.0 s it wins against 2.2 s on the CPU
    // but not against 2.05 s. Zero, negative or non-finite times count as no win.
    return std::isfinite(gpu_sec) && gpu_sec > 0 && std::isfinite(cpu_sec) && cpu_sec > 0 && cpu_sec > 1.05 * gpu_sec;
}

std::span<const float> calibration_excerpt(std::span<const float> samples, std::vector<float>& padded) {
    // Long audio gives its middle: of 320000 samples, those from 96000 up to 224000 are used.
    if (samples.size() >= kExcerptSamples)
        return samples.subspan(samples.size() / 2 - kExcerptSamples / 2, kExcerptSamples);
    padded.assign(samples.begin(), samples.end());
    padded.resize(kExcerptSamples, 0.0f);
    // The result points into padded here, so the caller's vector must outlive the span. The zeros
    // keep the excerpt at its full 8 s for short or empty audio.
    return padded;
}

std::span<const unsigned char> probe_model() {
    // IR 9, opset 13, graph "g": y = Identity(x), float tensors of shape [1].
    static constexpr unsigned char kModel[] = {
            0x08, 0x09, 0x3a, 0x37, 0x0a, 0x10, 0x0a, 0x01, 0x78, 0x12, 0x01, 0x79, 0x22, 0x08, 0x49, 0x64, 0x65,
            0x6e, 0x74, 0x69, 0x74, 0x79, 0x12, 0x01, 0x67, 0x5a, 0x0f, 0x0a, 0x01, 0x78, 0x12, 0x0a, 0x0a, 0x08,
            0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x62, 0x0f, 0x0a, 0x01, 0x79, 0x12, 0x0a, 0x0a, 0x08,
            0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x42, 0x04, 0x0a, 0x00, 0x10, 0x0d};
    // The array has static storage, so the span stays valid after the return.
    return kModel;
}

// Tests an adapter by creating a real session on it for a tiny model, without loading the
// recognition model. The first failing step fills error, the later steps are then skipped, and
// control still reaches the release of the options.
lib::Status probe_directml(std::int32_t adapter) {
    auto api_result = asr::ort_api();
    if (!api_result) return lib::fail(api_result.error());
    auto env = asr::ort_env();
    if (!env) return lib::fail(env.error());
    const OrtApi& api = **api_result;
    OrtSessionOptions* options = nullptr;
    // Nothing has been created if this fails, so it can return without releasing the options.
    if (OrtStatus* s = api.CreateSessionOptions(&options)) return lib::fail(take_message(api, s));
    std::string error;
    if (OrtStatus* s = api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_BASIC)) error = take_message(api, s);
    // ONNX Runtime's DirectML provider requires sequential execution and disabled memory patterns,
    // so both are set before the provider is appended.
    if (error.empty())
        if (OrtStatus* s = api.SetSessionExecutionMode(options, ORT_SEQUENTIAL)) error = take_message(api, s);
    if (error.empty())
        if (OrtStatus* s = api.DisableMemPattern(options)) error = take_message(api, s);
    if (error.empty()) {
        // Kept in a named string because values holds only a pointer into it, which must stay
        // valid during the call.
        const std::string id = std::to_string(adapter);
        const char* keys[] = {"device_id"};
        const char* values[] = {id.c_str()};
        if (OrtStatus* s = api.SessionOptionsAppendExecutionProvider(options, "DML", keys, values, 1))
            error = "DirectML недоступен (provider unavailable): " + take_message(api, s);
    }
    if (error.empty()) {
        const auto model = probe_model();
        OrtSession* session = nullptr;
        if (OrtStatus* s = api.CreateSessionFromArray(*env, model.data(), model.size(), options, &session))
            error = take_message(api, s);
        if (session) api.ReleaseSession(session);
    }
    api.ReleaseSessionOptions(options);
    if (!error.empty()) return lib::fail(error);
    return lib::Ok{};
}

const DeviceBackend& default_backend() {
    static const DeviceBackend backend{
            [](const std::string& model, const std::string& language, bool gpu) {
                return asr::load_engine(model, language, gpu);
            },
            probe_directml,
            [] { return hardware::identity(); },
            [] { return platform::logical_processors(); },
    };
    return backend;
}

Result<Pipeline> choose_device(const json& settings, const DeviceBackend& backend) {
    // The setting decides first, then the record, and without either the GPU is tried. A failed
    // GPU attempt ends in a CPU load, even when the setting says "gpu".
    const DeviceMode mode = device_mode(settings);
    const std::string model_id = models::asr_model_in(settings);
    const std::string hardware = backend.hardware();
    const int threads = thread_count_value(backend.processors());
    const auto record = valid_record(settings, model_id, hardware, threads);

    bool gpu = true;
    if (mode == DeviceMode::Cpu) gpu = false;
    if (mode == DeviceMode::Auto && record) gpu = record->at("choice") == "gpu";
    // The adapter is taken from the record even when the setting is an explicit "gpu", although
    // the recorded choice is ignored in that case.
    const std::int32_t adapter = recorded_adapter(record);

    std::optional<Pipeline> loaded;
    if (gpu) {
        set_adapter(adapter);
        // Sessions fall back to the CPU one by one, so a missing provider only
        // shows in the probe; it counts as a failed GPU load.
        std::string gpu_error;
        if (auto probe = backend.probe_adapter(adapter); !probe) {
            gpu_error = probe.error();
        } else if (auto p = load_pipeline(true, backend, model_id)) {
            loaded = std::move(*p);
        } else {
            gpu_error = p.error().text();
        }
        if (!loaded) {
            logs::warn("DirectML не поднял ASR, переключаем задачу на CPU: " + gpu_error);
            // Only automatic mode stores the failure. The record carries the fields that
            // record_valid checks, so while it stands a later automatic start goes straight to the
            // CPU. An explicit "gpu" tries the GPU again each time.
            if (mode == DeviceMode::Auto) {
                json failure = {{"model", model_id},         {"choice", "cpu"},
                                {"gpu_sec", nullptr},        {"cpu_sec", nullptr},
                                {"cpu_threads", threads},    {"hardware", hardware},
                                {"version", kRecordVersion}, {"reason", "directml_load_failed"}};
                if (auto written = write_record(model_id, std::move(failure)); !written)
                    return lib::fail(written.error());
            }
        }
    }
    if (!loaded) {
        auto p = load_pipeline(false, backend, model_id);
        if (!p) return lib::fail(p.error());
        loaded = std::move(*p);
    }
    // An explicit setting needs no measurement, and a valid record already holds the answer.
    loaded->calibration_pending = mode == DeviceMode::Auto && !record;
    return std::move(*loaded);
}

Result<double> time_engine(asr::Engine& engine, std::span<const float> excerpt, const std::atomic<bool>& cancel,
                           const std::function<std::chrono::steady_clock::time_point()>& now) {
    const asr::ProgressFn go_on = [&](const std::vector<asr::Word>&, float) { return !cancel.load(); };
    // The first run is not timed: it absorbs one-time start-up costs so that the second reflects
    // steady speed.
    auto warm = engine.transcribe_with_progress(excerpt, go_on);
    // Cancellation is checked before the result, so a run stopped by go_on is reported as
    // cancelled whatever the engine returned.
    if (cancel.load()) return lib::fail(cancelled());
    if (!warm) return lib::fail(warm.error());
    const auto t0 = now();
    auto timed = engine.transcribe_with_progress(excerpt, go_on);
    const double elapsed = std::chrono::duration<double>(now() - t0).count();
    if (cancel.load()) return lib::fail(cancelled());
    if (!timed) return lib::fail(timed.error());
    // The lower bound keeps the time above zero, which gpu_wins requires; a clock that did not
    // advance gives 0.001.
    return std::max(elapsed, 0.001);
}

Status calibrate_device(Pipeline& pipeline, std::span<const float> samples, const std::atomic<bool>& cancel,
                        const Reporter& reporter, const DeviceBackend& backend) {
    // Cancelling here leaves the pipeline as it was, with its engine still in place.
    if (cancel.load()) return lib::fail(cancelled());
    std::vector<float> padded;
    const auto excerpt = calibration_excerpt(samples, padded);
    const std::int32_t current = std::max<std::int32_t>(asr::gpu_device_index.load(), 0);

    std::vector<std::int32_t> candidates;
    for (std::int32_t k = 0; k < kMaxProbedAdapters; ++k) {
        set_adapter(k);
        // Probing stops at the first adapter that fails, so later indexes are not tried.
        if (!backend.probe_adapter(k)) break;
        candidates.push_back(k);
    }
    set_adapter(current);
    // The current adapter is added even if its probe failed or was not reached, and unique removes
    // the duplicate. With 0 and 1 probed, current 1 gives {0, 1} and current 3 gives {0, 1, 3}.
    candidates.push_back(current);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // The placeholder keeps pipeline.engine non-null while the real engine is away. A cancelled or
    // failed calibration can return with it still installed, so after an error the caller must not
    // count on a usable engine.
    asr::EnginePtr taken = std::exchange(pipeline.engine, std::make_unique<UnloadedEngine>());
    std::vector<std::pair<std::int32_t, double>> measured;
    const auto measure = [&](std::int32_t adapter, asr::Engine& engine) {
        auto seconds = time_engine(engine, excerpt, cancel, backend.now);
        // A failed run is only logged and left out of measured, so one bad adapter does not end
        // the calibration. Cancellation also arrives here as a failure and is picked up by the
        // later checks of cancel.
        if (seconds)
            measured.emplace_back(adapter, *seconds);
        else
            logs::warn("DML-адаптер " + std::to_string(adapter) + " не прошёл калибровку: " + seconds.error().text());
    };
    if (taken)
        measure(current, *taken);
    else
        logs::warn("DML-адаптер " + std::to_string(current) + " не прошёл калибровку: " + UnloadedEngine::kText);
    // Released before the next load, so candidates do not share memory with it; each engine in the
    // loop below is likewise destroyed at the end of its pass.
    taken.reset();

    for (const std::int32_t c : candidates) {
        if (c == current) continue;
        if (cancel.load()) return lib::fail(cancelled());
        set_adapter(c);
        auto engine = backend.load_engine(pipeline.model, pipeline.language, true);
        if (!engine) {
            logs::warn("DML-адаптер " + std::to_string(c) + " не загрузил ASR: " + engine.error());
            continue;
        }
        measure(c, **engine);
    }

    std::optional<std::pair<std::int32_t, double>> best;
    for (const auto& m : measured)
        if (!best || m.second < best->second) best = m;
    // Set before any further GPU load, since reinstall_gpu relies on the index already naming the
    // fastest adapter.
    set_adapter(best ? best->first : 0);
    if (cancel.load()) return lib::fail(cancelled());

    // Puts the best GPU engine back after a CPU failure; its own failure wins.
    const auto reinstall_gpu = [&](Error error) -> Error {
        auto gpu = backend.load_engine(pipeline.model, pipeline.language, true);
        if (!gpu) return Error(gpu.error());
        pipeline.engine = std::move(*gpu);
        return error;
    };

    auto cpu = backend.load_engine(pipeline.model, pipeline.language, false);
    if (!cpu) {
        if (best) return lib::fail(reinstall_gpu(Error(cpu.error())));
        return lib::fail(cpu.error());
    }
    auto cpu_seconds = time_engine(**cpu, excerpt, cancel, backend.now);
    if (!cpu_seconds) {
        // The CPU engine is freed first, so the GPU engine is not loaded beside it. After a cancel
        // no engine is reloaded, as that would delay the stop.
        cpu->reset();
        if (best && !cancel.load()) return lib::fail(reinstall_gpu(cpu_seconds.error()));
        return lib::fail(cpu_seconds.error());
    }
    if (cancel.load()) return lib::fail(cancelled());
    const double cpu_sec = *cpu_seconds;

    std::string choice = "cpu";
    // Stays null unless the GPU is finally installed, whereas gpu_device_id in the record names
    // the fastest adapter even when the CPU won. recorded_adapter reads the latter, so a later
    // switch to "gpu" starts on the fastest adapter.
    json device_id = nullptr;
    if (!best) {
        logs::warn("автокалибровка не нашла рабочий GPU, выбран CPU");
        pipeline.engine = std::move(*cpu);
        pipeline.on_gpu = false;
    } else if (!gpu_wins(best->second, cpu_sec)) {
        pipeline.engine = std::move(*cpu);
        pipeline.on_gpu = false;
    } else {
        // The timed GPU engines are gone by now, so the winner has to be loaded again, and the CPU
        // engine makes room for it.
        cpu->reset();
        set_adapter(best->first);
        auto gpu = backend.load_engine(pipeline.model, pipeline.language, true);
        if (gpu) {
            pipeline.engine = std::move(*gpu);
            pipeline.on_gpu = true;
            choice = "gpu";
            device_id = best->first;
        } else {
            logs::warn("GPU выиграл калибровку, но повторная загрузка не удалась; выбран CPU: " + gpu.error());
            // The CPU engine was released above, so this fallback needs a fresh load; if that
            // fails too, the placeholder stays in the pipeline.
            auto again = backend.load_engine(pipeline.model, pipeline.language, false);
            if (!again) return lib::fail(again.error());
            pipeline.engine = std::move(*again);
            pipeline.on_gpu = false;
        }
    }

    // Computed the same way as in choose_device, so that the next start finds the record valid on
    // unchanged hardware.
    const std::string hardware = backend.hardware();
    const int threads = thread_count_value(backend.processors());
    json record = {{"model", pipeline.model},
                   {"choice", choice},
                   {"gpu_sec", best ? seconds_or_null(best->second) : json(nullptr)},
                   {"cpu_sec", seconds_or_null(cpu_sec)},
                   {"device_id", device_id},
                   {"gpu_device_id", best ? json(best->first) : json(nullptr)},
                   {"tested_gpu_devices", measured.size()},
                   {"cpu_threads", threads},
                   {"hardware", hardware},
                   {"version", kRecordVersion}};
    // The chosen engine is already installed at this point, so a failed write returns an error but
    // leaves the pipeline usable.
    if (auto written = write_record(pipeline.model, std::move(record)); !written) return lib::fail(written.error());

    const std::string message =
            best ? "Автовыбор устройства: " + std::string(choice == "gpu" ? "GPU" : "CPU") + " (прогретый GPU " +
                            one_decimal(best->second) + "с, CPU " + one_decimal(cpu_sec) + "с на " +
                            std::to_string(kExcerptSeconds) + "с фрагменте)"
                 : "Автовыбор устройства: CPU (GPU не прошёл калибровку, CPU " + one_decimal(cpu_sec) + "с)";
    logs::info(message);
    // The reporter may be empty; the result then goes to the log alone.
    if (reporter) reporter(LogEvent{message});
    return lib::Ok{};
}

}  // namespace pipeline
