// Device choice and the one-time GPU measurement: the choice table over the
// device setting and stored records, the fallback when the GPU does not come
// up (on Linux it never does: the probe asks ONNX Runtime for DirectML), and
// the calibration driven by engines whose speed the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "asr/ort.h"
#include "asr/runtime_support.h"
#include "config/config.h"
#include "pipeline/device.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kModel = "dovrast/gigaam-v3-onnx";
// Both the fake backend and good_record use this string, so a record matches the machine until a
// test changes it.
const std::string kHardware = "cpu-x|threads=8|gpu=none";
constexpr unsigned kProcessors = 8;  // thread-count value 4

// An engine that takes a set time per run and says who it is.
// The clock the calibration reads in these tests: a stand-in engine's run
// takes its time on it, whatever else the machine does.
std::chrono::steady_clock::time_point fake_now{};

// Moves fake_now forward by per_run instead of sleeping, and does so before anything else can end
// the run, so a stopped or failing run costs its time too.
class FakeEngine final : public asr::Engine {
public:
    FakeEngine(std::string who, std::chrono::milliseconds per_run, bool fails = false)
        : who(std::move(who)), per_run(per_run), fails(fails) {}
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float> samples,
                                                                 const asr::ProgressFn& progress) override {
        seen = samples.size();
        fake_now += per_run;
        // A false answer from the callback ends the run before `fails` is looked at, so a cancel
        // wins over a broken engine.
        if (!progress({}, 1.0f)) return lib::fail(asr::kStoppedText);
        if (fails) return lib::fail("сбой движка " + who);
        return std::vector<asr::Word>{};
    }
    std::string who;
    std::chrono::milliseconds per_run;
    bool fails;
    std::size_t seen = 0;
};

// Compares the start of the entry, level and one space first, so a test can leave out the part of
// a message that varies.
bool logged(const std::string& level, const std::string& prefix) {
    return !testsupport::log_entries_starting(level + " " + prefix).empty();
}

// Tells by dynamic type what sits in the engine slot. "placeholder" is what the calibration leaves
// there while the real engine is out, and "none" is a null pointer.
std::string who(const pipeline::Pipeline& p) {
    if (auto* f = dynamic_cast<FakeEngine*>(p.engine.get())) return f->who;
    if (dynamic_cast<pipeline::UnloadedEngine*>(p.engine.get())) return "placeholder";
    return p.engine ? "other" : "none";
}

// Runs the device code against a backend made of lambdas. They read working, speed, refuse and
// broken at the moment of the call, so a test may set these after SetUp, while probes and loads
// record what was asked for and in which order.
class Device : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The adapter index is shared by the whole process and calibration changes it, so each
        // test starts again from 0.
        asr::gpu_device_index = 0;
        config::update([](config::Config& c) { config::set_path(c, "model.asr_model", kModel); });
        backend.hardware = [] { return kHardware; };
        backend.processors = [] { return kProcessors; };
        backend.now = [] { return fake_now; };
        backend.probe_adapter = [this](std::int32_t k) -> lib::Status {
            probes.push_back(k);
            // An adapter past the end of `working` does not answer. With the default {true},
            // adapter 0 comes up and adapter 1 ends the search.
            if (k < static_cast<std::int32_t>(working.size()) && working[k]) return lib::Ok{};
            return lib::fail("provider unavailable");
        };
        backend.load_engine = [this](const std::string& model, const std::string&,
                                     bool gpu) -> lib::Result<asr::EnginePtr> {
            // The name takes the adapter index as it is now, so `loads` also proves that the index
            // was set before the engine was asked for: index 3 gives "gpu@3".
            const std::string name = gpu ? "gpu@" + std::to_string(asr::gpu_device_index.load()) : "cpu";
            loads.push_back(name);
            if (model != kModel) return lib::fail("не та модель " + model);
            // `refuse` fails the load itself; `broken`, used below, gives an engine that loads and
            // then fails when it runs.
            if (refuse.count(name)) return lib::fail("не загрузилась " + name);
            const auto it = speed.find(name);
            return asr::EnginePtr(
                    std::make_unique<FakeEngine>(name, it == speed.end() ? 1ms : it->second, broken.count(name) > 0));
        };
    }

    // Edits a copy of the stored settings and saves nothing, so the record is seen by the call
    // that gets this JSON and not by stored_record. A null device leaves the setting at its stored
    // value.
    json settings_with(json device, std::optional<json> record) {
        json s = config::load();
        if (!device.is_null()) s["model"]["device"] = device;
        if (record) s["model"]["auto_benchmarks"][kModel] = *record;
        return s;
    }

    // A record that is accepted on the fake machine: version 2, the same hardware string and 4
    // threads. Tests spoil one field at a time to show that each of them is checked.
    static json good_record(const std::string& choice, json gpu_id = 1) {
        return {{"model", kModel},         {"choice", choice}, {"gpu_sec", 1.0},        {"cpu_sec", 2.0},
                {"gpu_device_id", gpu_id}, {"cpu_threads", 4}, {"hardware", kHardware}, {"version", 2}};
    }

    // Reads the configuration afresh, so it shows what was really saved. A model without a record
    // gives null.
    json stored_record() { return config::load()["model"]["auto_benchmarks"][kModel]; }

    pipeline::DeviceBackend backend;
    std::vector<bool> working = {true};
    std::vector<std::int32_t> probes;
    std::vector<std::string> loads;
    std::set<std::string> refuse, broken;
    std::map<std::string, std::chrono::milliseconds> speed;
};

// The values fit one processor left free, held between 1 and 4: 5 gives 4, 64 stops at 4, and 1
// still gives 1. A count of 0 is a case of its own and gives 2.
TEST(DeviceRules, ThreadCountValue) {
    EXPECT_EQ(pipeline::thread_count_value(0), 2);
    EXPECT_EQ(pipeline::thread_count_value(1), 1);
    EXPECT_EQ(pipeline::thread_count_value(2), 1);
    EXPECT_EQ(pipeline::thread_count_value(5), 4);
    EXPECT_EQ(pipeline::thread_count_value(64), 4);
}

TEST(DeviceRules, GpuWinsOnlyWhenTheCpuIsMoreThanFivePercentSlower) {
    // The limit is strict: for a GPU time of 1.0 a CPU time of exactly 1.05 does not win, the next
    // double above it does. Zero, negative, infinite and NaN times never count as a win, so a
    // broken measurement leaves the CPU chosen.
    struct Case {
        double gpu, cpu;
        bool wins;
    } cases[] = {
            {1.0, 1.05, false},
            {1.0, std::nextafter(1.05, 2.0), true},
            {1.0, 0.5, false},
            {0.0, 1.0, false},
            {-1.0, 1.0, false},
            {1.0, std::numeric_limits<double>::infinity(), false},
            {std::numeric_limits<double>::quiet_NaN(), 1.0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pipeline::gpu_wins(c.gpu, c.cpu), c.wins) << c.gpu << " vs " << c.cpu;
}

TEST(DeviceRules, CalibrationExcerpt) {
    // The excerpt is 128000 samples, 8 s at 16 kHz. A shorter recording is copied into `padded`
    // and filled up with zeros, so that buffer has to outlive the returned span.
    std::vector<float> short_file(100000, 1.0f), padded;
    auto ex = pipeline::calibration_excerpt(short_file, padded);
    ASSERT_EQ(ex.size(), 128000u);
    EXPECT_EQ(ex[99999], 1.0f);
    EXPECT_EQ(ex[100000], 0.0f);

    std::vector<float> exact(128000);
    for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<float>(i);
    ex = pipeline::calibration_excerpt(exact, padded);
    EXPECT_EQ(ex.data(), exact.data()) << "a view, no copy";
    EXPECT_EQ(ex.size(), 128000u);

    // A longer recording gives its middle: (400000 - 128000) / 2 = 136000 is the first sample
    // taken.
    std::vector<float> longer(400000);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<float>(i);
    ex = pipeline::calibration_excerpt(longer, padded);
    EXPECT_EQ(ex.front(), 136000.0f);
    EXPECT_EQ(ex.size(), 128000u);
}

TEST_F(Device, ChoiceTable) {
    struct Case {
        const char* what;
        json device;
        std::optional<json> record;
        std::string engine;
        bool pending;
    };
    json v1 = good_record("gpu"), floaty = good_record("gpu"), threads = good_record("cpu"),
         hardware = good_record("cpu"), bad_choice = good_record("maybe");
    v1["version"] = 1;
    // 2.0 equals 2 when JSON numbers are compared, so this row holds only if the check also asks
    // for an integer type.
    floaty["version"] = 2.0;
    threads["cpu_threads"] = 3;
    hardware["hardware"] = "другая машина";
    // In "gpu" mode a record supplies the adapter number even though its choice is "cpu"; the
    // choice itself matters in auto mode. Adapter numbers that do not fit, -1 and 2^32, fall back
    // to 0. A record that fails one check is treated as absent, which leaves the calibration
    // pending.
    const Case cases[] = {
            {"cpu", "cpu", std::nullopt, "cpu", false},
            {"gpu without record", "gpu", std::nullopt, "gpu@0", false},
            {"gpu takes the recorded adapter", "gpu", good_record("cpu", 3), "gpu@3", false},
            {"gpu, adapter -1", "gpu", good_record("cpu", -1), "gpu@0", false},
            {"gpu, adapter 2^32", "gpu", good_record("cpu", 4294967296LL), "gpu@0", false},
            {"auto without record", nullptr, std::nullopt, "gpu@0", true},
            {"auto, recorded cpu", "auto", good_record("cpu"), "cpu", false},
            {"auto, recorded gpu", "auto", good_record("gpu", 2), "gpu@2", false},
            {"upper-case GPU is auto", "GPU", std::nullopt, "gpu@0", true},
            {"not text is auto", 1, good_record("cpu"), "cpu", false},
            {"version 1 ignored", "auto", v1, "gpu@0", true},
            {"version 2.0 ignored", "auto", floaty, "gpu@0", true},
            {"other thread count ignored", "auto", threads, "gpu@0", true},
            {"other hardware ignored", "auto", hardware, "gpu@0", true},
            {"unknown choice ignored", "auto", bad_choice, "gpu@0", true},
    };
    // Eight adapters answer, so the recorded numbers 2 and 3 pass the probe and the table tests
    // the choice, not the fallback.
    working.assign(8, true);
    for (const auto& c : cases) {
        auto p = pipeline::choose_device(settings_with(c.device, c.record), backend);
        ASSERT_TRUE(p) << c.what << ": " << p.error().text();
        EXPECT_EQ(who(*p), c.engine) << c.what;
        EXPECT_EQ(p->on_gpu, c.engine != "cpu") << c.what;
        EXPECT_EQ(p->calibration_pending, c.pending) << c.what;
        EXPECT_EQ(p->model, kModel);
        EXPECT_EQ(p->language, "auto");
    }
}

TEST_F(Device, AutoGpuFailureFallsBackAndRecordsIt) {
    working = {};  // as on Linux: no adapter answers
    auto p = pipeline::choose_device(settings_with(nullptr, std::nullopt), backend);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(who(*p), "cpu");
    EXPECT_FALSE(p->on_gpu);
    EXPECT_EQ(loads, std::vector<std::string>{"cpu"}) << "a failed probe builds nothing on the GPU";
    const json rec = stored_record();
    EXPECT_EQ(rec["choice"], "cpu");
    // The failure is stored with a reason and without a GPU time, since nothing was measured.
    EXPECT_EQ(rec["reason"], "directml_load_failed");
    EXPECT_TRUE(rec["gpu_sec"].is_null());
    EXPECT_FALSE(rec.contains("device_id"));
    EXPECT_TRUE(logged("WARN", "DirectML не поднял ASR, переключаем задачу на CPU: provider unavailable"));

    // The next load on this machine goes straight to the CPU.
    probes.clear();
    p = pipeline::choose_device(config::load(), backend);
    ASSERT_TRUE(p);
    EXPECT_EQ(who(*p), "cpu");
    EXPECT_FALSE(p->calibration_pending);
    // No probe at all shows that the stored record decided, not a second failed attempt.
    EXPECT_TRUE(probes.empty());
}

TEST_F(Device, TheGivenSettingsNameTheModel) {
    std::vector<std::string> asked;
    // Replaces the fixture's loader, which refuses a model other than kModel.
    backend.load_engine = [&](const std::string& model, const std::string&, bool) -> lib::Result<asr::EnginePtr> {
        asked.push_back(model);
        return asr::EnginePtr(std::make_unique<FakeEngine>("cpu", 1ms));
    };
    json settings = settings_with("cpu", std::nullopt);
    config::set_path(settings, "model.asr_model", "someone/gigaam-v3-other");
    auto p = pipeline::choose_device(settings, backend);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(asked, std::vector<std::string>{"someone/gigaam-v3-other"});
    EXPECT_EQ(p->model, "someone/gigaam-v3-other");
    // The stored setting still names the first model, so the name can only have come from the
    // settings passed in.
    EXPECT_EQ(config::load()["model"]["asr_model"], kModel);
}

// An explicit "gpu" setting still falls back to the CPU, but writes no verdict: the failure says
// nothing about which device is faster.
TEST_F(Device, GpuModeFailureFallsBackWithoutRecord) {
    refuse = {"gpu@0"};
    auto p = pipeline::choose_device(settings_with("gpu", std::nullopt), backend);
    ASSERT_TRUE(p);
    EXPECT_EQ(who(*p), "cpu");
    EXPECT_TRUE(stored_record().is_null());

    refuse = {"gpu@0", "cpu"};
    p = pipeline::choose_device(settings_with("gpu", std::nullopt), backend);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "не загрузилась cpu") << "the CPU error replaces the GPU one";
}

TEST_F(Device, CalibrationKeepsTheFasterGpuAndStoresTheVerdict) {
    working = {true, false, true};  // probing stops at adapter 1
    speed = {{"gpu@0", 1ms}, {"cpu", 40ms}};
    auto p = pipeline::choose_device(settings_with(nullptr, std::nullopt), backend);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->calibration_pending);
    p->calibration_pending = false;
    // From here on probes and loads hold only what the calibration itself does.
    probes.clear();
    loads.clear();
    std::vector<std::string> logs;
    std::atomic<bool> cancel{false};
    auto done = pipeline::calibrate_device(
            *p, std::vector<float>(50000, 0.1f), cancel,
            [&](const pipeline::ProgressEvent& e) { logs.push_back(std::get<pipeline::LogEvent>(e).message); },
            backend);
    ASSERT_TRUE(done) << done.error().text();
    // Adapter 2 would answer, but the search ends at the first one that does not.
    EXPECT_EQ(probes, (std::vector<std::int32_t>{0, 1}));
    // The GPU engine already in the pipeline is measured as it stands, so it does not show up
    // before "cpu". Measuring the CPU takes it out, which is why the winner has to be loaded
    // again.
    EXPECT_EQ(loads, (std::vector<std::string>{"cpu", "gpu@0"})) << "CPU measured, then the GPU rebuilt";
    EXPECT_EQ(who(*p), "gpu@0");
    EXPECT_TRUE(p->on_gpu);
    const json rec = stored_record();
    EXPECT_EQ(rec["choice"], "gpu");
    EXPECT_EQ(rec["device_id"], 0);
    EXPECT_EQ(rec["gpu_device_id"], 0);
    EXPECT_EQ(rec["tested_gpu_devices"], 1);
    EXPECT_EQ(rec["cpu_threads"], 4);
    EXPECT_EQ(rec["hardware"], kHardware);
    EXPECT_EQ(rec["version"], 2);
    EXPECT_GE(rec["cpu_sec"].get<double>(), 0.04);
    ASSERT_EQ(logs.size(), 1u);
    // The stand-in engines take 1 and 40 ms.
    EXPECT_TRUE(std::regex_search(
            logs[0],
            std::regex(R"(^Автовыбор устройства: GPU \(прогретый GPU 0\.[01]с, CPU 0\.[01]с на 8с фрагменте\))")))
            << logs[0];
    // Stored and valid: the next load takes it without measuring.
    auto again = pipeline::choose_device(config::load(), backend);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->calibration_pending);
    EXPECT_EQ(who(*again), "gpu@0");
}

TEST_F(Device, CalibrationMeasuresEveryWorkingAdapterAndTheCurrentOne) {
    working = {true, true};
    // Adapter 1 wins twice: 5 ms is the best GPU time, and the CPU's 30 ms is far more than five
    // percent above it.
    speed = {{"gpu@5", 60ms}, {"gpu@0", 30ms}, {"gpu@1", 5ms}, {"cpu", 30ms}};
    pipeline::Pipeline p;
    p.model = kModel;
    p.language = "ru";
    p.on_gpu = true;
    p.engine = std::make_unique<FakeEngine>("gpu@5", 60ms);
    // Adapter 5 lies outside `working`, so a probe would not find it; it is measured because the
    // pipeline is using it.
    asr::gpu_device_index = 5;
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(pipeline::calibrate_device(p, std::vector<float>(10, 0.0f), cancel, {}, backend));
    // "gpu@5" is missing since it was loaded already. The second "gpu@1" is the winner being
    // rebuilt after the CPU had its turn.
    EXPECT_EQ(loads, (std::vector<std::string>{"gpu@0", "gpu@1", "cpu", "gpu@1"}));
    EXPECT_EQ(who(p), "gpu@1");
    EXPECT_EQ(asr::gpu_device_index.load(), 1);
    // Adapters 5, 0 and 1.
    EXPECT_EQ(stored_record()["tested_gpu_devices"], 3);
}

TEST_F(Device, CalibrationChoosesTheCpuWhenNoAdapterMeasures) {
    working = {};
    broken = {"gpu@0"};
    pipeline::Pipeline p;
    p.model = kModel;
    p.on_gpu = true;
    // The probe finds no adapter and the engine in use fails when it runs, so no GPU time exists
    // to compare with the CPU.
    p.engine = std::make_unique<FakeEngine>("gpu@0", 1ms, true);
    std::atomic<bool> cancel{false};
    std::vector<std::string> logs;
    ASSERT_TRUE(pipeline::calibrate_device(
            p, std::vector<float>(10, 0.0f), cancel,
            [&](const pipeline::ProgressEvent& e) { logs.push_back(std::get<pipeline::LogEvent>(e).message); },
            backend));
    EXPECT_EQ(who(p), "cpu");
    EXPECT_FALSE(p.on_gpu);
    EXPECT_TRUE(logged("WARN", "DML-адаптер 0 не прошёл калибровку: сбой движка gpu@0"));
    EXPECT_TRUE(logged("WARN", "автокалибровка не нашла рабочий GPU, выбран CPU"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("Автовыбор устройства: CPU (GPU не прошёл калибровку, CPU ")) << logs[0];
    const json rec = stored_record();
    EXPECT_EQ(rec["choice"], "cpu");
    EXPECT_TRUE(rec["gpu_device_id"].is_null());
    // The key is there with a null value, unlike in the record of a failed load, which has no
    // device_id.
    EXPECT_TRUE(rec["device_id"].is_null());
    EXPECT_EQ(rec["tested_gpu_devices"], 0);
}

TEST_F(Device, LostGpuReloadFallsBackToTheCpu) {
    speed = {{"gpu@0", 1ms}, {"cpu", 40ms}};
    pipeline::Pipeline p;
    p.model = kModel;
    p.on_gpu = true;
    p.engine = std::make_unique<FakeEngine>("gpu@0", 1ms);
    // The engine above was built directly and so measures well at 1 ms; the refusal strikes when
    // the winner is loaded again. The stored verdict then has to be "cpu", or the next load would
    // pick the GPU that has just failed.
    refuse = {"gpu@0"};  // only the reload after the verdict is asked to build it
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(pipeline::calibrate_device(p, std::vector<float>(10, 0.0f), cancel, {}, backend));
    EXPECT_EQ(who(p), "cpu");
    EXPECT_EQ(stored_record()["choice"], "cpu");
    EXPECT_TRUE(logged("WARN", "GPU выиграл калибровку, но повторная загрузка не удалась; выбран CPU: "));
}

TEST_F(Device, CancelEndsTheCalibrationWithCancelled) {
    pipeline::Pipeline p;
    p.model = kModel;
    p.on_gpu = true;
    p.engine = std::make_unique<FakeEngine>("gpu@0", 1ms);
    std::atomic<bool> cancel{true};
    auto out = pipeline::calibrate_device(p, std::vector<float>(10, 0.0f), cancel, {}, backend);
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));
    EXPECT_EQ(who(p), "gpu@0") << "a cancel before the start takes nothing out";

    // Raised while the CPU is measured: the placeholder stays in the slot.
    speed = {{"cpu", 30ms}};
    // The init capture copies the fixture's loader before the assignment replaces it; calling
    // backend.load_engine inside would call this lambda again. The flag goes up when the CPU
    // engine is built, so the cancel is met during its measurement.
    backend.load_engine = [&, inner = backend.load_engine](const std::string& m, const std::string& l, bool gpu) {
        auto e = inner(m, l, gpu);
        if (!gpu) cancel = true;
        return e;
    };
    cancel = false;
    out = pipeline::calibrate_device(p, std::vector<float>(10, 0.0f), cancel, {}, backend);
    ASSERT_FALSE(out);
    EXPECT_TRUE(pipeline::is_cancelled(out.error()));
    // The GPU engine had been taken out by then and a cancel does not bring it back. The slot is
    // still not null, so a later call gets an error text instead of a null pointer.
    EXPECT_EQ(who(p), "placeholder");
    auto words = p.engine->transcribe(std::vector<float>(10));
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error(), "ASR временно выгружен");
    // An unfinished measurement leaves no verdict behind.
    EXPECT_TRUE(stored_record().is_null());
}

TEST_F(Device, TimeEngineRunsTwiceAndMeasuresTheSecond) {
    FakeEngine engine("cpu", 20ms);
    std::atomic<bool> cancel{false};
    auto s = pipeline::time_engine(engine, std::vector<float>(7), cancel, backend.now);
    ASSERT_TRUE(s);
    // Both runs take 20 ms on the fake clock, so a sum would give 0.04.
    EXPECT_DOUBLE_EQ(*s, 0.02) << "only the second run counts";
    FakeEngine instant("cpu", 0ms);
    // A run too short to measure counts as 0.001 s. A plain 0 would be turned down by gpu_wins and
    // make the fastest GPU lose.
    EXPECT_EQ(*pipeline::time_engine(instant, std::vector<float>(7), cancel, backend.now), 0.001);
}

// The real runtime: DirectML is not there, and the probe says so.
TEST_F(Device, RealProbeReportsTheMissingProvider) {
    // Calls the real probe, not the fixture's backend, and so needs the ONNX Runtime library in
    // place.
    asrtest::use_build_runtime();
    auto probe = pipeline::probe_directml(0);
    ASSERT_FALSE(probe);
    EXPECT_NE(probe.error().find("provider unavailable"), std::string::npos) << probe.error();

    // The probe model itself is sound: the CPU opens it.
    const auto model = pipeline::probe_model();
    EXPECT_EQ(model.size(), 65u);
    const auto file = env.root() / "probe.onnx";
    // Built from iterators, the string keeps its full length even if the model holds zero bytes.
    testsupport::write_text(file, std::string(model.begin(), model.end()));
    auto session = asr::Session::open(file);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->inputs().at(0).name, "x");
    EXPECT_EQ(session->outputs().at(0).name, "y");
}

}  // namespace
