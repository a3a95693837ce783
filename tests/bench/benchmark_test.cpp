// The engine benchmark on the generated test models laid out in the data
// folder: events, the stored record, failures, cancellation and the one-run rule.
#include "bench/benchmark.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "asr/load.h"
#include "asr/runtime_support.h"
#include "config/config.h"
#include "hardware/hardware.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "storage/paths.h"
#include "support/asr_models.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using nlohmann::json;

// Ids without manifest rows, so the installed files are taken as they are.
// The generated CTC and Whisper models get through the 30-s clip quickly;
// the transducers' per-frame decoder runs take minutes under the sanitizers.
const std::string kCtc = "someone/gigaam-v3-tiny";
const std::string kOther = "someone/gigaam-v3-other";
const std::string kWhisper = "someone/whisper-tiny";
const std::string kCatalogueV4 = "tolvik-ml/gigaam-v4-rnnt-onnx";  // in the catalogue, not installed

// The vocabulary every CTC folder here is installed with: seven tokens with ids 0 to 6 and the
// blank at 7.
const std::string kBenchVocab =
        vocab_text({{" a", 0}, {" b", 1}, {" c", 2}, {" d", 3}, {" e", 4}, {" f", 5}, {" g", 6}, {"<blk>", 7}});

// Reads the file from disk on each call, so a check sees what the run stored. json::parse throws
// on malformed text, which fails the test that called it.
json read_config() { return json::parse(read_text(config::config_path())); }

void write_config(const json& value) { write_text(config::config_path(), value.dump()); }

std::string log_text() { return read_text(logs::log_path()); }

// Matches the end of a log line: the level in brackets, one space, the whole text and the line
// break. Anything may stand before the level, but nothing after the text, so "a" does not match a
// line that ends in "ab".
bool logged(const std::string& level, const std::string& text) {
    return log_text().find("[" + level + "] " + text + "\n") != std::string::npos;
}

// Waits for a run on its own thread to end.
bool wait_idle() {
    // A hung run makes this return false after two minutes instead of blocking the test program.
    // The steady clock keeps the limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (bench::running.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives the order of events across all kinds, which the payloads fetched by one name cannot show.
std::vector<std::string> names(const EventRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& e : recorder.all()) out.push_back(e.name);
    return out;
}

// The index counts from zero, so a run of five models reports 0 to 4 with a total of 5.
json progress(const std::string& repo, const std::string& label, int index, int total) {
    return {{"repo", repo}, {"label", label}, {"index", index}, {"total", total}};
}

// A failure has the same six keys as a measurement, with zero for the time and the factor; the
// non-empty error is what marks it.
json failed_row(const std::string& repo, const std::string& label, const std::string& device,
                const std::string& error) {
    return {{"repo", repo}, {"label", label}, {"seconds", 0.0}, {"x", 0.0}, {"device", device}, {"error", error}};
}

// The stored form of an event row.
json stored(json row) {
    // The record names the device once for the whole run, so its rows go without it. The row comes
    // in by value, which leaves the caller's event row whole.
    row.erase("device");
    return row;
}

// A measured row: the model, its label and device, no error, a time of at
// least a millisecond and the factor that goes with it.
void expect_measured(const json& row, const std::string& repo, const std::string& label, const std::string& device) {
    SCOPED_TRACE(row.dump());
    // The checks below name six keys, so with this size an additional key cannot slip through. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row["repo"], repo);
    EXPECT_EQ(row["label"], label);
    EXPECT_EQ(row["device"], device);
    EXPECT_EQ(row["error"], "");
    // An integer in this place is refused too: the time has to be stored as a floating-point
    // number.
    ASSERT_TRUE(row["seconds"].is_number_float());
    const double seconds = row["seconds"].get<double>();
    EXPECT_GE(seconds, 0.001);
    // The factor is the clip length over the time taken: 2.0 s for the 30-s clip gives 15.0.
    EXPECT_DOUBLE_EQ(row["x"].get<double>(), 30.0 / seconds);
}

// Forwards to a real engine; a hook sees every run first.
class WatchedEngine : public asr::Engine {
public:
    // Takes over the inner engine. The hook is kept as long as this engine lives, so whatever it
    // captures by reference has to outlive the engine.
    WatchedEngine(asr::EnginePtr inner, std::function<void(std::size_t samples)> before)
        : inner_(std::move(inner)), before_(std::move(before)) {}
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float> samples,
                                                                 const asr::ProgressFn& progress) override {
        // The hook goes first, so a cancel it requests is already set when the inner engine starts
        // on these samples.
        before_(samples.size());
        return inner_->transcribe_with_progress(samples, progress);
    }

private:
    asr::EnginePtr inner_;
    std::function<void(std::size_t)> before_;
};

// Answers at once, as a very fast model would.
class InstantEngine : public asr::Engine {
public:
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn& progress) override {
        // Reports completion once and succeeds with no words, so next to no time passes between
        // the start and the end of a run.
        progress({}, 1.0f);
        return std::vector<asr::Word>{};
    }
};

// The common ground of the benchmark tests: a temporary environment with a model folder, an event
// recorder and two fake machines, one with a graphics adapter and one without. Tests install the
// models they need and hand run_benchmark or bench_run a loader together with the roots of one
// machine.
class Benchmark : public TempEnvTest {
protected:
    void SetUp() override {
        asrtest::use_build_runtime();
        // Both flags belong to the process, not to a test. A cancel left over from an earlier test
        // would stop the next direct run_benchmark call before its first model, because that
        // function does not clear it.
        bench::running = false;
        bench::cancel_requested = false;
        // Nothing is created at these paths, so the hardware lookup finds no adapter.
        no_gpu = {env.root() / "none", env.root() / "none", env.root() / "none.ids"};
        gpu = {env.root() / "proc", env.root() / "sys", env.root() / "pci.ids"};
        // Imitates the part of the Linux sysfs tree that describes a graphics card: the card with
        // its vendor and device ids, and a connector with a display attached.
        const fs::path drm = gpu.sys / "class" / "drm";
        write_text(drm / "card0" / "device" / "vendor", "0x10de\n");
        write_text(drm / "card0" / "device" / "device", "0x2484\n");
        write_text(drm / "card0-DP-1" / "status", "connected\n");
        write_text(drm / "card0-DP-1" / "enabled", "enabled\n");
        // The ids file lists devices under their vendor, indented by a tab. The entries 10de and
        // 2484 match the two ids written above without their 0x prefix.
        write_text(gpu.pci_ids, "10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3070]\n");
        // Proves the two fake machines before any benchmark runs, so a wrong device in a later
        // check does not come from this setup.
        ASSERT_FALSE(hardware::gpu_name(gpu).empty());
        ASSERT_TRUE(hardware::gpu_name(no_gpu).empty());
    }

    // The loader of the installed model folders, with the generated models'
    // own feature extractors in place of the ones shipped with the program.
    bench::EngineLoader installed() {
        asr::ModelSource source = asr::installed_models();
        const fs::path resources = tree.resources();
        // Holds its own copy of the folder path, because the source is used after this function
        // has returned. A name the folder lacks yields no path.
        source.resource = [resources](std::string_view name) -> std::optional<fs::path> {
            if (fs::exists(resources / name)) return resources / name;
            return std::nullopt;
        };
        // The source is captured by value, so the loader stays valid for as long as it is kept,
        // including on the thread that bench_run starts.
        return [source](const std::string& id, const std::string& language, bool use_gpu) {
            return asr::load_engine_from(source, id, language, use_gpu);
        };
    }

    // The roots decide both the device of the run and the hardware key in its record, so checks
    // must use the same roots as the run.
    bench::Machine on(const platform::HardwareRoots& roots) { return {installed(), roots}; }

    // Built together with the fixture, before SetUp, when the base class is already in place.
    ModelTree tree{models::models_dir()};
    // Collects over the whole test: after two runs it holds the events of both.
    EventRecorder recorder;
    platform::HardwareRoots no_gpu, gpu;
};

TEST_F(Benchmark, MeasuresEachModelInTurnAndStoresTheRecordWithTheHardwareKey) {
    tree.install_ctc(kCtc, kBenchVocab);
    tree.install_ctc(kOther, kBenchVocab);
    tree.install_whisper(kWhisper, whisper_vocab_json());
    // One model is a custom id and another is the current one, which covers both ways to a whole
    // label. The theme has nothing to do with the benchmark and is there to show that saving
    // leaves it alone.
    write_config({{"model", {{"custom_models", {kCtc}}, {"asr_model", kOther}}}, {"ui", {{"theme", "dark"}}}});

    // A custom id and the current model keep their whole labels, a catalogue
    // model is cut at " — ", an id the catalogue lacks is its own label; an id
    // given twice runs twice.
    const std::vector<std::string> repos = {kCtc, kCatalogueV4, kWhisper, kOther, kCtc};
    const std::vector<std::string> labels = {kCtc + " (своя)", "GigaAM v4", kWhisper, kOther + " (своя)",
                                             kCtc + " (своя)"};
    bench::run_benchmark(repos, on(no_gpu));
    EXPECT_FALSE(bench::running.load());

    std::vector<std::string> expected_names;
    for (std::size_t i = 0; i < repos.size(); ++i) {
        expected_names.push_back("bench:progress");
        expected_names.push_back("bench:row");
    }
    // One closing event for the whole run, after the row of the last model.
    expected_names.push_back("bench:done");
    ASSERT_EQ(names(recorder), expected_names);

    const auto progress_events = recorder.payloads("bench:progress");
    const auto rows = recorder.payloads("bench:row");
    for (std::size_t i = 0; i < repos.size(); ++i) {
        // The repeated id counts as a model of its own, so the total is 5 although there are four
        // different ids.
        EXPECT_EQ(progress_events[i], progress(repos[i], labels[i], static_cast<int>(i), 5));
        // A model that is not installed still gets its progress event and a row; it is not left
        // out of the run.
        if (repos[i] == kCatalogueV4) {
            EXPECT_EQ(rows[i], failed_row(kCatalogueV4, "GigaAM v4", "процессор",
                                          "GigaAM-модель не скачана — скачай её в настройках"));
        } else {
            expect_measured(rows[i], repos[i], labels[i], "процессор");
        }
    }
    // The closing event repeats the rows exactly as they were sent, device included.
    EXPECT_EQ(recorder.payloads("bench:done").at(0), json({{"rows", rows}, {"cancelled", false}}));

    json stored_rows = json::array();
    for (const auto& row : rows) stored_rows.push_back(stored(row));
    const json saved = read_config();
    // The whole object is compared, so an added or missing key in the record fails here.
    EXPECT_EQ(saved["model"]["bench"], json({{"version", 3},
                                             {"seconds", 30},
                                             {"device", "процессор"},
                                             {"hardware", hardware::identity(no_gpu)},
                                             {"rows", stored_rows}}));
    // Saving puts the record beside the other settings: its neighbours under "model" and the other
    // sections stay as they were.
    EXPECT_EQ(saved["model"]["custom_models"], json({kCtc}));
    EXPECT_EQ(saved["ui"]["theme"], "dark");

    EXPECT_TRUE(logged(
            "WARN", "тест железа: " + kCatalogueV4 + " не прошёл — GigaAM-модель не скачана — скачай её в настройках"));
    const auto& whisper = rows[2];
    // The log rounds to one decimal, so the expected text is built from the exact values of the
    // event. The buffers are ample, because a time of at least 0.001 s keeps the factor at or
    // below 30000.0.
    char seconds[32], x[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", whisper["seconds"].get<double>());
    std::snprintf(x, sizeof x, "%.1f", whisper["x"].get<double>());
    EXPECT_TRUE(
            logged("INFO", "тест железа: " + kWhisper + " — " + seconds + " с на 30 с записи, " + x + "x, процессор"))
            << log_text();
}

TEST_F(Benchmark, AFailedModelIsARowAndTheRunGoesOn) {
    tree.install_ctc(kCtc, kBenchVocab);
    const std::string unreadable = "someone/gigaam-v3-unreadable";
    tree.install_ctc(unreadable, kBenchVocab);
    // Plain text takes the place of the installed model, so the load itself fails and the error
    // has to lead to the file.
    write_text(tree.asr_dir(unreadable) / "v3_e2e_ctc.onnx", "not a model");
    const std::string flat = "someone/gigaam-v3-flat";  // loads, then fails on its first run
    tree.install_ctc(flat, kBenchVocab);
    ModelTree::copy(asr_test_models() / "broken" / "ctc_rank2.onnx", tree.asr_dir(flat) / "v3_e2e_ctc.onnx");

    // Holds a fragment of the error, as the wording around it is not fixed by this test.
    struct Case {
        std::string repo;
        std::string error_part;
    };
    const std::vector<Case> cases = {
            {"someone/parakeet-absent", "ASR-модель не найдена — скачай её в настройках"},
            {unreadable, "v3_e2e_ctc.onnx"},
            {flat, "меньше трёх измерений"},
    };
    std::vector<std::string> repos;
    for (const auto& c : cases) repos.push_back(c.repo);
    // A working model comes last, so its measurement shows that three failures before it did not
    // end the run.
    repos.push_back(kCtc);
    bench::run_benchmark(repos, on(no_gpu));

    const auto rows = recorder.payloads("bench:row");
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].repo);
        // The full text is taken from the row and expected again in the log line below, so both
        // must carry the same error even though a fragment alone is fixed.
        const std::string error = rows[i]["error"].get<std::string>();
        EXPECT_NE(error.find(cases[i].error_part), std::string::npos) << error;
        // There are no settings and none of these ids is in the catalogue, so each id is its own
        // label.
        EXPECT_EQ(rows[i], failed_row(cases[i].repo, cases[i].repo, "процессор", error));
        EXPECT_TRUE(logged("WARN", "тест железа: " + cases[i].repo + " не прошёл — " + error));
    }
    expect_measured(rows[3], kCtc, kCtc, "процессор");
    // Failures go into the record as well: three of the four stored rows are failures.
    EXPECT_EQ(read_config()["model"]["bench"]["rows"].size(), 4u);
    EXPECT_EQ(recorder.payloads("bench:done").at(0)["cancelled"], false);
}

TEST_F(Benchmark, DeviceAndLanguageFollowTheSettingsAndTheAdapters) {
    tree.install_ctc(kCtc, kBenchVocab);
    struct Case {
        const char* what;
        json model;  // the "model" settings
        bool with_gpu;
        bool use_gpu;
        std::string language;
    };
    // The exact string "cpu" forces the processor; any other value, "CPU" and non-strings
    // included, leaves the choice to whether there is an adapter. An empty language is passed on
    // as it is, while a missing one or a value of another type becomes "ru".
    const std::vector<Case> cases = {
            // The GPU request falls back to the CPU inside the loader; the row
            // still names the device the run chose.
            {"nothing set, an adapter", json::object(), true, true, "ru"},
            {"nothing set, no adapter", json::object(), false, false, "ru"},
            {"cpu chosen", {{"device", "cpu"}, {"lang", "en"}}, true, false, "en"},
            {"CPU is not cpu", {{"device", "CPU"}, {"lang", ""}}, true, true, ""},
            {"not a string", {{"device", 0}, {"lang", nullptr}}, false, false, "ru"},
            {"a number as language", {{"device", "gpu"}, {"lang", 5}}, true, true, "ru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config({{"model", c.model}});
        // A recorder for each case, so at(0) below is the row of this case and not that of the
        // first.
        EventRecorder events;
        // What the loader was asked for: the language and whether to use the GPU.
        std::vector<std::pair<std::string, bool>> asked;
        const bench::EngineLoader real = installed();
        const auto& roots = c.with_gpu ? gpu : no_gpu;
        // The lambda may refer to locals because run_benchmark returns after the run has ended.
        bench::run_benchmark({kCtc}, {[&](const std::string& id, const std::string& language, bool use_gpu) {
                                          asked.emplace_back(language, use_gpu);
                                          return real(id, language, use_gpu);
                                      },
                                      roots});
        const std::string device = c.use_gpu ? "видеокарта" : "процессор";
        // One entry also means one load: the warm-up and the timed run share the same engine.
        ASSERT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{c.language, c.use_gpu}}));
        expect_measured(events.payloads("bench:row").at(0), kCtc, kCtc, device);
        const json record = read_config()["model"]["bench"];
        EXPECT_EQ(record["device"], device);
        // The key comes from the machine and not from the chosen device, so it names the adapter's
        // machine even when the processor was chosen.
        EXPECT_EQ(record["hardware"], hardware::identity(roots));
    }
}

TEST_F(Benchmark, AnEmptyListStoresAnEmptyRecord) {
    // An earlier record with two rows shows that a run replaces the record and does not add to it.
    write_config({{"model", {{"bench", {{"version", 3}, {"rows", {1, 2}}}}}}});
    bench::run_benchmark({}, on(no_gpu));
    // With no models there is neither progress nor a row, but the closing event still comes.
    ASSERT_EQ(names(recorder), std::vector<std::string>{"bench:done"});
    EXPECT_EQ(recorder.payloads("bench:done").at(0), json({{"rows", json::array()}, {"cancelled", false}}));
    EXPECT_EQ(read_config()["model"]["bench"], json({{"version", 3},
                                                     {"seconds", 30},
                                                     {"device", "процессор"},
                                                     {"hardware", hardware::identity(no_gpu)},
                                                     {"rows", json::array()}}));
}

TEST_F(Benchmark, ACancelDuringTheWarmUpStopsTheTimedRunAndTheModelsAfterIt) {
    tree.install_ctc(kCtc, kBenchVocab);
    tree.install_ctc(kOther, kBenchVocab);
    const bench::EngineLoader real = installed();
    // The sample count of each engine run in order, which tells the warm-up from the timed run.
    std::vector<std::size_t> runs;
    // Wraps the real engine so that the test can act at a known point inside the run, without
    // depending on timing.
    auto load = [&](const std::string& id, const std::string& language, bool use_gpu) -> lib::Result<asr::EnginePtr> {
        auto engine = real(id, language, use_gpu);
        // A failed load is passed on unchanged, since there is no engine to take out of it.
        if (!engine) return engine;
        return asr::EnginePtr(std::make_unique<WatchedEngine>(std::move(engine).value(), [&](std::size_t samples) {
            runs.push_back(samples);
            // The hook sees both runs of the engine and picks the warm-up by its length; the timed
            // run has 30 x 16000 = 480000 samples.
            if (samples == bench::WARMUP_SAMPLES) bench::bench_cancel();
        }));
    };
    bench::run_benchmark({kCtc, kOther}, {load, no_gpu});

    // The warm-up ran whole; the timed run began and stopped at its first report.
    EXPECT_EQ(runs, (std::vector<std::size_t>{bench::WARMUP_SAMPLES, 480000}));
    // A model stopped halfway is reported as a failure with the text of the cancellation, and no
    // time is given for it.
    const json row = failed_row(kCtc, kCtc, "процессор", "задача отменена");
    // A single progress event: the second model was not even announced.
    EXPECT_EQ(names(recorder), (std::vector<std::string>{"bench:progress", "bench:row", "bench:done"}));
    EXPECT_EQ(recorder.payloads("bench:row").at(0), row);
    EXPECT_EQ(recorder.payloads("bench:done").at(0), json({{"rows", {row}}, {"cancelled", true}}));
    // A cancelled run is stored too, with the rows it had reached.
    EXPECT_EQ(read_config()["model"]["bench"]["rows"], json::array({stored(row)}));
    EXPECT_TRUE(logged("WARN", "тест железа: " + kCtc + " не прошёл — задача отменена"));
}

TEST_F(Benchmark, ACancelBeforeAModelStartsNoModel) {
    tree.install_ctc(kCtc, kBenchVocab);
    // Set before the run on purpose: run_benchmark obeys a cancel that is already there, whereas
    // bench_run clears it first.
    bench::bench_cancel();
    bench::run_benchmark({kCtc}, on(no_gpu));
    EXPECT_EQ(names(recorder), std::vector<std::string>{"bench:done"});
    EXPECT_EQ(recorder.payloads("bench:done").at(0), json({{"rows", json::array()}, {"cancelled", true}}));
    // The record is written even though no model ran, so an earlier one would not survive such a
    // run.
    EXPECT_EQ(read_config()["model"]["bench"]["rows"], json::array());
}

TEST_F(Benchmark, AStartClearsAnEarlierCancelAndRunsOnItsOwnThread) {
    tree.install_ctc(kCtc, kBenchVocab);
    bench::bench_cancel();
    ASSERT_TRUE(bench::bench_run({kCtc}, on(no_gpu)));
    // The flag is already clear when bench_run returns, so a cancel requested from then on belongs
    // to the new run.
    EXPECT_FALSE(bench::cancel_requested.load());
    // The run has its own thread, so its events are complete only after this wait.
    ASSERT_TRUE(wait_idle());
    expect_measured(recorder.payloads("bench:row").at(0), kCtc, kCtc, "процессор");
    EXPECT_EQ(recorder.payloads("bench:done").at(0)["cancelled"], false);
}

TEST_F(Benchmark, ASecondStartWhileRunningIsRefusedAndTheRunGoesOn) {
    tree.install_ctc(kCtc, kBenchVocab);
    // A promise cannot be copied. Sharing it lets the loader lambda be copied while the test keeps
    // its own handle.
    auto entered = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the lambda and waited on from the run's thread.
    std::shared_future<void> released = release->get_future().share();
    const bench::EngineLoader real = installed();
    // Stops the run inside the load of its model until the test lets it go on. It captures by
    // value because it is called on another thread.
    auto held = [entered, released, real](const std::string& id, const std::string& language, bool use_gpu) {
        // A promise can be fulfilled once and throws the second time, so this loader serves a run
        // of a single model.
        entered->set_value();
        released.wait();
        return real(id, language, use_gpu);
    };
    ASSERT_TRUE(bench::bench_run({kCtc}, {held, no_gpu}));
    // From here the run is known to be inside the loader, so the checks below cannot come too
    // early or too late.
    entered->get_future().wait();
    EXPECT_TRUE(bench::running.load());
    EXPECT_EQ(bench::bench_status(no_gpu)["running"], true);

    // Refused at once with an error, not queued. It asks for two models, so the single progress
    // event counted below shows that none of them ran.
    const auto second = bench::bench_run({kCtc, kCtc}, on(no_gpu));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Замер уже идёт");

    // Has to come before the wait: the run cannot end while its loader is held.
    release->set_value();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(recorder.payloads("bench:progress").size(), 1u);
    ASSERT_EQ(recorder.payloads("bench:done").size(), 1u);
    expect_measured(recorder.payloads("bench:done").at(0)["rows"].at(0), kCtc, kCtc, "процессор");

    // Idle again: the next start is accepted.
    ASSERT_TRUE(bench::bench_run({}, on(no_gpu)));
    ASSERT_TRUE(wait_idle());
    // One closing event from the held run and one from the empty run; the refused start left none.
    EXPECT_EQ(recorder.payloads("bench:done").size(), 2u);
}

TEST_F(Benchmark, AnUnexpectedFailureEndsTheRunWithoutDoneAndFreesTheNextStart) {
    // Throws where a loader would normally return an error, so this takes another path than a
    // failed model, which becomes a row.
    auto failing = [](const std::string&, const std::string&, bool) -> lib::Result<asr::EnginePtr> {
        throw std::runtime_error("boom");
    };
    ASSERT_TRUE(bench::bench_run({kCtc}, {failing, no_gpu}));
    ASSERT_TRUE(wait_idle());
    // The progress event goes out before the loader is called; the exception then cuts off both
    // the row and the closing event.
    EXPECT_EQ(names(recorder), std::vector<std::string>{"bench:progress"});
    // The thread frees the run before its boundary logs what escaped it.
    for (int i = 0; i < 100 && log_text().find("boom") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(log_text().find("boom"), std::string::npos);
    // The failed run must have given up its claim to be running, or this start would be refused.
    ASSERT_TRUE(bench::bench_run({}, on(no_gpu)));
    ASSERT_TRUE(wait_idle());
}

TEST_F(Benchmark, TimesUnderAMillisecondCountAsOne) {
    auto instant = [](const std::string&, const std::string&, bool) -> lib::Result<asr::EnginePtr> {
        return asr::EnginePtr(std::make_unique<InstantEngine>());
    };
    // The measured time is raised to 0.001 s, which keeps the division finite: 30 / 0.001 = 30000.
    bench::run_benchmark({kCtc}, {instant, no_gpu});
    EXPECT_EQ(recorder.payloads("bench:row").at(0), json({{"repo", kCtc},
                                                          {"label", kCtc},
                                                          {"seconds", 0.001},
                                                          {"x", 30000.0},
                                                          {"device", "процессор"},
                                                          {"error", ""}}));
    // One decimal turns 0.001 into 0.0, while the factor is still worked out from the unrounded
    // time.
    EXPECT_TRUE(logged("INFO", "тест железа: " + kCtc + " — 0.0 с на 30 с записи, 30000.0x, процессор"));
}

TEST(BenchRows, LogLinesAndJson) {
    struct Case {
        bench::BenchRow row;
        std::string level;
        std::string text;
    };
    // 2.04 s prints as 2.0 and 30 / 2.04 = 14.70… as 14.7. An error changes the level to WARN and
    // replaces the figures with its text.
    const std::vector<Case> cases = {
            {{"m", "M", 2.04, 30.0 / 2.04, "видеокарта", ""},
             "INFO",
             "тест железа: m — 2.0 с на 30 с записи, 14.7x, видеокарта"},
            {{"m", "M", 0.001, 30000.0, "процессор", ""},
             "INFO",
             "тест железа: m — 0.0 с на 30 с записи, 30000.0x, процессор"},
            {{"m", "M", 0.0, 0.0, "процессор", "задача отменена"},
             "WARN",
             "тест железа: m не прошёл — задача отменена"},
    };
    for (const auto& c : cases) {
        const auto line = bench::row_log_line(c.row);
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.text, c.text);
    }
    // JSON has no infinity or NaN. Values are compared here, not printed text, so row_json must
    // itself put null in their place.
    const bench::BenchRow odd{"m", "M", std::numeric_limits<double>::infinity(), std::nan(""), "процессор", ""};
    EXPECT_EQ(bench::row_json(odd), json({{"repo", "m"},
                                          {"label", "M"},
                                          {"seconds", nullptr},
                                          {"x", nullptr},
                                          {"device", "процессор"},
                                          {"error", ""}}));
}

TEST_F(Benchmark, AnUnreadableSettingsFileLosesTheRecordButTheRunEnds) {
    tree.install_ctc(kCtc, kBenchVocab);
    // A folder where the file should be: every read fails.
    fs::create_directories(config::config_path());
    std::vector<std::pair<std::string, bool>> asked;
    const bench::EngineLoader real = installed();
    bench::run_benchmark({kCtc}, {[&](const std::string& id, const std::string& language, bool use_gpu) {
                                      asked.emplace_back(language, use_gpu);
                                      return real(id, language, use_gpu);
                                  },
                                  gpu});
    // No settings: the adapter decides and the language is Russian.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"ru", true}}));
    ASSERT_EQ(recorder.payloads("bench:done").size(), 1u);
    expect_measured(recorder.payloads("bench:done").at(0)["rows"].at(0), kCtc, kCtc, "видеокарта");
    // The failed save neither removed nor replaced what stands at the path.
    EXPECT_TRUE(fs::is_directory(config::config_path()));
    EXPECT_FALSE(bench::running.load());
}

TEST_F(Benchmark, SettingsBrokenDuringTheRunAreSetAsideAndHoldTheRecordAlone) {
    tree.install_ctc(kCtc, kBenchVocab);
    write_config({{"model", {{"lang", "en"}}}, {"ui", 1}});
    const bench::EngineLoader real = installed();
    bench::run_benchmark({kCtc}, {[&](const std::string& id, const std::string& language, bool use_gpu) {
                                      // Damages the file while the model is being loaded, after
                                      // the run has begun and before it saves its record.
                                      write_text(config::config_path(), "{broken");
                                      return real(id, language, use_gpu);
                                  },
                                  no_gpu});
    const json saved = read_config();
    // Nothing is recovered from the damaged file: neither the language nor the other section comes
    // back, and the record stands alone.
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved["model"].size(), 1u);
    EXPECT_EQ(saved["model"]["bench"]["rows"].at(0)["repo"], kCtc);
    // The damaged text is kept beside the new file, under the same name with ".broken" added.
    EXPECT_EQ(read_text(config::config_path().string() + ".broken"), "{broken");
    EXPECT_EQ(recorder.payloads("bench:done").size(), 1u);
}

TEST_F(Benchmark, StatusOffersTheRecordOnlyOnTheHardwareItWasTakenOn) {
    auto status = bench::bench_status(no_gpu);
    // Before the first run there is no record, and the status says so with null.
    EXPECT_EQ(status, json({{"running", false}, {"seconds", 30}, {"saved", nullptr}, {"ffmpeg", false}}));

    // An empty run is enough to store a record with a hardware key.
    bench::run_benchmark({}, on(no_gpu));
    const json record = read_config()["model"]["bench"];
    EXPECT_EQ(bench::bench_status(no_gpu)["saved"], record);
    // A display attached since: another key, nothing offered, the record kept.
    EXPECT_EQ(bench::bench_status(gpu)["saved"], nullptr);
    // Asking for the status changes nothing on disk: a record held back for other hardware is
    // offered again on its own.
    EXPECT_EQ(read_config()["model"]["bench"], record);

    struct Case {
        const char* what;
        json stored;
        bool offered;
    };
    json as_float = record, version_two = record, no_key = record;
    // As JSON numbers 3.0 and 3 compare equal, so turning this one down takes a check of the type
    // and not just of the value.
    as_float["version"] = 3.0;
    version_two["version"] = 2;
    // Without a key there is nothing to match against the machine, so the record is held back.
    no_key.erase("hardware");
    const std::vector<Case> cases = {
            {"current", record, true},
            {"version 3.0", as_float, false},
            {"version 2", version_two, false},
            {"no hardware", no_key, false},
            {"not an object", json::array({record}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config({{"model", {{"bench", c.stored}}}});
        // The null is wrapped in json so that both branches of the choice have the same type.
        EXPECT_EQ(bench::bench_status(no_gpu)["saved"], c.offered ? c.stored : json(nullptr));
    }

    // The folder by itself, still empty, is enough for the flag to become true.
    fs::create_directories(paths::data_dir() / "bin");
    EXPECT_EQ(bench::bench_status(no_gpu)["ffmpeg"], true);
}

}  // namespace
