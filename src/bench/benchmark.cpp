/*
 * Times recognition models one after another on the embedded clip and keeps the outcome in the
 * settings. bench_run claims `running` and hands the list to a detached thread; run_benchmark
 * there picks the device once, then loads, warms up and times each model, sending a row as soon as
 * it is known. After the loop the rows are saved as one record and sent again together. The two
 * atomics carry control between the calling threads and the run: one admits a single run, the
 * other is polled between models and during timing. bench_status reads the saved record back.
 */
#include "bench/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "asr/load.h"
#include "bench/catalogue.h"
#include "bench/test_clip.h"
#include "config/config.h"
#include "events/events.h"
#include "hardware/hardware.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "storage/paths.h"

namespace bench {

std::atomic<bool> running{false};
std::atomic<bool> cancel_requested{false};

namespace {

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Rounds for the log, so 7.46 gives "7.5". snprintf cuts a number too long for the buffer instead
// of writing past it.
std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The catalogue label up to " — ", or the id when the catalogue lacks it.
std::string short_label(const std::string& id) {
    for (const auto& row : model_catalogue()) {
        if (row.repo != id) continue;
        // "GigaAM v3 — прежняя модель…" becomes "GigaAM v3"; a user's own entry such as "some-id
        // (своя)" has no dash and is kept whole.
        const auto dash = row.label.find(" — ");
        return dash == std::string::npos ? row.label : row.label.substr(0, dash);
    }
    return id;
}

// Called by run_benchmark for each model, so a language changed during a run applies from the next
// model on. A missing or non-string setting counts as "ru".
std::string language_setting() {
    const auto settings = config::load();
    const auto* lang = config::find(settings, "model.lang");
    return lang && lang->is_string() ? lang->get<std::string>() : std::string("ru");
}

// Load, warm up, time one full run; the engine goes with the scope.
lib::Result<double> measure(const EngineLoader& load, const std::string& id, const std::string& language, bool use_gpu,
                            std::span<const float> samples) {
    auto engine = load(id, language, use_gpu);
    if (!engine) return lib::fail(engine.error());

    // The min keeps first() within the clip: asking a span for more elements than it has is
    // undefined behaviour.
    const std::size_t warmup = std::min(samples.size(), WARMUP_SAMPLES);
    // This callback returns true without looking at the flag, so a cancel made during the warm-up
    // takes effect only in the timed pass.
    auto warm = (*engine)->transcribe_with_progress(samples.first(warmup),
                                                    [](const std::vector<asr::Word>&, float) { return true; });
    if (!warm) return lib::fail(warm.error());

    // Loading and warm-up stay outside the measured interval. The steady clock is used because
    // changes to the system time do not move it.
    const auto start = std::chrono::steady_clock::now();
    auto timed = (*engine)->transcribe_with_progress(
            samples, [](const std::vector<asr::Word>&, float) { return !cancel_requested.load(); });
    const auto stop = std::chrono::steady_clock::now();
    if (!timed) return lib::fail(timed.error());

    const auto ns =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
    // Whole seconds and the remainder are converted apart: 12,345,678,901 ns gives 12 +
    // 0.345678901. The floor of 0.001 below keeps the later division away from zero, which caps
    // the factor at 30 / 0.001 = 30000.
    const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
    return std::max(seconds, 0.001);
}

// Device and hardware key are written once for the whole record, because one run uses one device;
// the rows therefore lack the "device" that row_json sends. bench_status compares the version and
// the key, so a change of this shape needs a new kRecordVersion.
nlohmann::json record_json(const std::string& device, const std::string& hardware_key,
                           const std::vector<BenchRow>& rows) {
    auto stored = nlohmann::json::array();
    for (const auto& row : rows) {
        stored.push_back({{"repo", row.repo},
                          {"label", row.label},
                          {"seconds", number(row.seconds)},
                          {"x", number(row.x)},
                          {"error", row.error}});
    }
    return {{"version", kRecordVersion},
            {"seconds", TEST_CLIP_SECONDS},
            {"device", device},
            {"hardware", hardware_key},
            {"rows", std::move(stored)}};
}

}  // namespace

nlohmann::json row_json(const BenchRow& row) {
    return {{"repo", row.repo},   {"label", row.label},   {"seconds", number(row.seconds)},
            {"x", number(row.x)}, {"device", row.device}, {"error", row.error}};
}

LogLine row_log_line(const BenchRow& row) {
    if (!row.error.empty()) return {"WARN", "тест железа: " + row.repo + " не прошёл — " + row.error};
    return {"INFO", "тест железа: " + row.repo + " — " + one_decimal(row.seconds) + " с на " +
                            std::to_string(TEST_CLIP_SECONDS) + " с записи, " + one_decimal(row.x) + "x, " +
                            row.device};
}

void run_benchmark(std::vector<std::string> repos, const Machine& machine) {
    // The last step, however the run ends.
    struct ClearRunning {
        // As the first local of run_benchmark this object is destroyed after the others, so the
        // next run is admitted only once this one has dropped its samples and rows.
        ~ClearRunning() { running.store(false); }
    } clear_running;

    const EngineLoader load = machine.load_engine ? machine.load_engine : EngineLoader(asr::load_engine);

    const auto settings = config::load();
    const auto* device_setting = config::find(settings, "model.device");
    // Only the exact string "cpu" rules the GPU out; a missing, non-string or different value
    // leaves the choice to whether a GPU name is found.
    const bool cpu_chosen =
            device_setting && device_setting->is_string() && device_setting->get<std::string>() == "cpu";
    const bool use_gpu = !cpu_chosen && !hardware::gpu_name(machine.hardware).empty();
    const std::string device = use_gpu ? kGpuLabel : kCpuLabel;

    const std::vector<float> samples = test_samples();

    std::vector<BenchRow> rows;
    std::size_t finished = 0;
    const std::size_t total = repos.size();
    for (const auto& id : repos) {
        // A cancel leaves the loop but not the function: the rows finished so far are still stored
        // and sent with "bench:done". Stopping before the first model stores an empty list.
        if (cancel_requested.load()) break;
        const std::string label = short_label(id);
        // The index counts finished models, so it starts at zero: the first of three sends index 0
        // with total 3.
        events::emit("bench:progress", {{"repo", id}, {"label", label}, {"index", finished}, {"total", total}});

        const auto measured = measure(load, id, language_setting(), use_gpu, samples);
        BenchRow row{id, label, 0.0, 0.0, device, ""};
        if (measured) {
            row.seconds = *measured;
            // The divisor is a double, so this is not integer division: 7.5 s gives 4.0. A failed
            // model keeps 0 in both numbers and is told apart by its error text.
            row.x = TEST_CLIP_SECONDS / row.seconds;
        } else {
            row.error = measured.error();
        }
        const auto line = row_log_line(row);
        logs::append_line(line.level, line.text);

        // Must come before the move below, which leaves `row` without its strings.
        events::emit("bench:row", row_json(row));
        rows.push_back(std::move(row));
        ++finished;
    }

    // A failed read or save loses this record silently; the earlier one stays.
    (void)config::update([&](config::Config& settings_now) {
        config::set_path(settings_now, "model.bench", record_json(device, hardware::identity(machine.hardware), rows));
    });

    auto done_rows = nlohmann::json::array();
    for (const auto& row : rows) done_rows.push_back(row_json(row));
    events::emit("bench:done", {{"rows", std::move(done_rows)}, {"cancelled", cancel_requested.load()}});
}

lib::Status bench_run(std::vector<std::string> repos, Machine machine) {
    // The exchange tests and claims in one step, so two simultaneous callers cannot both start.
    // The cancel flag is reset only after the claim; a refused call thus leaves a stop request for
    // the current run intact.
    if (running.exchange(true)) return lib::fail(kBusyText);
    cancel_requested.store(false);
    try {
        // The lambda owns the list and the machine, because bench_run returns while the thread
        // still works with them.
        lib::spawn_thread("", [repos = std::move(repos), machine = std::move(machine)]() mutable {
            run_benchmark(std::move(repos), machine);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread will clear the flag, so the start gives it back.
        running.store(false);
        return lib::fail(std::string("не удалось запустить замер: ") + e.what());
    }
    return {};
}

void bench_cancel() { cancel_requested.store(true); }

nlohmann::json bench_status(const platform::HardwareRoots& hardware) {
    const auto settings = config::load();
    nlohmann::json saved = nullptr;
    if (const auto* record = config::find(settings, "model.bench"); record && record->is_object()) {
        const auto version = record->find("version");
        // An integer 3 only: 3.0 is another value.
        if (version != record->end() && version->is_number_integer() && *version == kRecordVersion) {
            const auto key = record->find("hardware");
            if (key != record->end() && key->is_string() && key->get<std::string>() == hardware::identity(hardware))
                saved = *record;
        }
    }
    std::error_code ec;
    // The error_code overload answers false when the path cannot be examined, where the other
    // overload would throw.
    const bool ffmpeg = std::filesystem::exists(paths::data_dir() / "bin", ec);
    return {{"running", running.load()},
            {"seconds", TEST_CLIP_SECONDS},
            {"saved", std::move(saved)},
            {"ffmpeg", ffmpeg}};
}

}  // namespace bench
