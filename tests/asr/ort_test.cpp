// The runtime layer against the real runtime: descriptions, tensors of each
// element type, named runs, and clear Russian errors for every misuse.
#include "asr/ort.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <set>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "asr/runtime_support.h"
#include "platform/cpus.h"
#include "platform/process.h"
#include "logs/log.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using asr::ElementType;
using asr::Value;
using Shape = std::vector<std::int64_t>;

// Generates a small model with a Python script before each test, opens it on the CPU and keeps one
// valid value per input. The outputs the tests expect follow from the inputs: doubled is 2a, half
// is a as float16, b_plus is b + 1, c_times is 3c and d_minus is d - 1.
class OrtLayer : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Comes before build_session, which needs the runtime library this variable points to.
        asrtest::use_build_runtime();
        model = env.root() / "layer.onnx";
        const auto made = testsupport::run_process(
                {"/usr/bin/python3", (asrtest::source_dir() / "tests/asr/data/make_ort_layer_model.py").string(),
                 model.string()});
        // A fatal failure in SetUp skips the test body, so a broken script shows up with its own
        // stderr and not as a model that will not load.
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto opened = asr::build_session(model, asr::Device::Cpu);
        ASSERT_TRUE(opened) << opened.error();
        session = std::move(*opened);
        // Valid values for every input.
        a = Value::floats({1, -2, 3.5f, 0.25f, 65504, -0.0f}, {2, 3}).value();
        b = Value::int32s({7, -7}, {2}).value();
        c = Value::doubles({1.0 / 3.0}, {1}).value();
        // One above the minimum, so that d_minus lands exactly on the smallest int64 without
        // overflowing.
        d = Value::int64s({std::numeric_limits<std::int64_t>::min() + 1}, {1}).value();
    }

    Value a, b, c, d;

    // Each entry holds a pointer to a fixture member, so the list is usable only while the fixture
    // lives. Tests that need one odd input write out the list themselves and swap a single
    // pointer.
    std::vector<asr::Input> all_inputs() { return {{"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}}; }

    fs::path model;
    asr::Session session;
};

TEST_F(OrtLayer, DescribesInputsAndOutputsAsTheRuntimeReportsThem) {
    struct Row {
        std::string name;
        ElementType element;
        Shape shape;
    };
    // A dimension of -1 is free: a takes any number of rows of three. The tests below run it with
    // two rows, one row and none.
    const std::vector<Row> inputs = {{"a", ElementType::Float, {-1, 3}},
                                     {"b", ElementType::Int32, {2}},
                                     {"c", ElementType::Double, {1}},
                                     {"d", ElementType::Int64, {1}}};
    const std::vector<Row> outputs = {{"doubled", ElementType::Float, {-1, 3}},
                                      {"half", ElementType::Float16, {-1, 3}},
                                      {"b_plus", ElementType::Int32, {2}},
                                      {"c_times", ElementType::Double, {1}},
                                      {"d_minus", ElementType::Int64, {1}}};
    auto check = [](const std::vector<asr::IoInfo>& got, const std::vector<Row>& want) {
        // A fatal assertion leaves only this lambda. It keeps the loop from indexing past a
        // shorter list, and the call for the outputs still runs after a mismatch in the inputs.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].kind, asr::ValueKind::Tensor);
            EXPECT_EQ(got[i].element, want[i].element) << want[i].name;
            EXPECT_EQ(got[i].shape, want[i].shape) << want[i].name;
        }
    };
    check(session.inputs(), inputs);
    check(session.outputs(), outputs);
    // Lookup by name gives the address of the entry inside inputs() or outputs(), not a copy, and
    // null for a name the model lacks.
    EXPECT_EQ(session.input("c"), &session.inputs()[2]);
    EXPECT_EQ(session.input("zz"), nullptr);
    EXPECT_EQ(session.output("half"), &session.outputs()[1]);
    EXPECT_EQ(session.file(), model);
    EXPECT_EQ(session.device(), asr::Device::Cpu);
}

TEST_F(OrtLayer, RunsWithEveryElementTypeAndReadsTheOutputs) {
    // The counter belongs to no single session, so the tests compare readings taken before and
    // after and never expect an absolute number.
    const auto before = asr::run_clock();
    auto out = session.run(all_inputs());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(asr::run_clock().runs, before.runs + 1);
    // With no output names given, the run returns all five outputs in the model's own order.
    EXPECT_EQ(out->names(), (std::vector<std::string>{"doubled", "half", "b_plus", "c_times", "d_minus"}));

    auto doubled = out->floats("doubled");
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(doubled->shape, (Shape{2, 3}));
    // 2 * 65504 = 131008 is beyond half precision but exact in float32.
    EXPECT_EQ(doubled->data, (std::vector<float>{2, -4, 7, 0.5f, 131008, -0.0f}));
    // float16 widens on reading; these values are exact in half precision.
    auto half = out->floats("half");
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ(half->data, (std::vector<float>{1, -2, 3.5f, 0.25f, 65504, -0.0f}));
    // Comparing floats treats -0.0 and 0.0 as equal, so the vector comparison above would pass
    // with the sign lost; only signbit shows that it survived.
    EXPECT_TRUE(std::signbit(half->data[5]));
    // Asking for uint16_t reads the stored half-precision bits without widening. The first element
    // is 1.0, whose bits are 0x3C00.
    auto bits = (*out->get("half"))->data<std::uint16_t>();
    ASSERT_TRUE(bits);
    EXPECT_EQ((*bits)[0], 0x3C00);

    EXPECT_EQ((*out->get("b_plus"))->to_int32s()->data, (std::vector<std::int32_t>{8, -6}));
    // The expected number is computed by the same double arithmetic, so exact equality holds. A
    // third rounded to float32 on the way would give a different product.
    EXPECT_EQ((*out->get("c_times"))->to_doubles()->data, (std::vector<double>{3.0 * (1.0 / 3.0)}));
    EXPECT_EQ(out->int64s("d_minus")->data, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()}));

    // Named outputs come back in the order asked.
    auto some = session.run(all_inputs(), {"d_minus", "doubled"});
    ASSERT_TRUE(some) << some.error();
    EXPECT_EQ(some->names(), (std::vector<std::string>{"d_minus", "doubled"}));
    // Positions follow the requested list, so index 1 is doubled here although the model lists it
    // first.
    EXPECT_EQ(some->at(1).shape(), (Shape{2, 3}));
    // An output that was not asked for is absent from the result, and find answers null instead of
    // an error.
    EXPECT_EQ(some->find("half"), nullptr);
}

TEST_F(OrtLayer, ViewsReadTheCallersMemoryAndOutputsFeedTheNextRun) {
    // The view keeps pointing at this vector, so it has to stay alive and unmoved until the run is
    // over. The same goes for ints.
    const std::vector<float> rows = {1, 2, 3};
    auto view = Value::view(std::span<const float>(rows), {1, 3});
    ASSERT_TRUE(view) << view.error();
    const std::vector<std::int32_t> ints = {0, 1};
    auto b_view = Value::view(std::span<const std::int32_t>(ints), {2});
    ASSERT_TRUE(b_view);
    auto first = session.run({{"a", &*view}, {"b", &*b_view}, {"c", &c}, {"d", &d}}, {"doubled"});
    ASSERT_TRUE(first) << first.error();

    // An output moved out and given back as an input, as past keys are.
    auto carried = first->take("doubled");
    ASSERT_TRUE(carried) << carried.error();
    // take removes the entry from the result: looking it up afterwards finds nothing, and a second
    // take fails instead of handing out an empty value.
    EXPECT_EQ(first->find("doubled"), nullptr);
    EXPECT_FALSE(first->take("doubled"));
    auto second = session.run({{"a", &*carried}, {"b", &b}, {"c", &c}, {"d", &d}}, {"doubled"});
    ASSERT_TRUE(second) << second.error();
    // The row is doubled twice: 1, 2, 3 becomes 2, 4, 6 in the first run and 4, 8, 12 in the
    // second.
    EXPECT_EQ(second->floats("doubled")->data, (std::vector<float>{4, 8, 12}));

    // Zero rows is a valid tensor too.
    auto empty = Value::floats({}, {0, 3});
    ASSERT_TRUE(empty) << empty.error();
    auto none = session.run({{"a", &*empty}, {"b", &b}, {"c", &c}, {"d", &d}}, {"half"});
    ASSERT_TRUE(none) << none.error();
    // The free dimension passes through as 0, so the shape is still [0, 3] while the data holds 0
    // * 3 = 0 values.
    EXPECT_EQ(none->at(0).shape(), (Shape{0, 3}));
    EXPECT_TRUE(none->floats("half")->data.empty());
}

// Step after step over the caller's buffers: the outputs stay where the first
// run put them and follow the new input values; every run counts as a run.
TEST_F(OrtLayer, StepRunnerKeepsItsOutputsInPlace) {
    // Changed in place below but never resized: the view holds the address of this storage, and a
    // reallocation would leave it dangling.
    std::vector<float> rows = {1, 2, 3};
    auto view = Value::view(std::span<const float>(rows), {1, 3});
    ASSERT_TRUE(view) << view.error();
    asr::StepRunner runner(session, {{"a", &*view}, {"b", &b}, {"c", &c}, {"d", &d}}, {"doubled", "b_plus"});
    const asr::RunClock before = asr::run_clock();
    ASSERT_TRUE(runner.run());
    // The address of the output after the first run is the reference that later runs are compared
    // with.
    const float* first = runner.outputs().at(0).data<float>()->data();
    // The shifts add up: the row becomes 11, 12, 13 and then -9, -8, -7, so doubled must read 22,
    // 24, 26 and then -18, -16, -14. Stale input or output would show at once.
    for (const float shift : {10.0f, -20.0f}) {
        for (float& value : rows) value += shift;
        auto ran = runner.run();
        ASSERT_TRUE(ran) << ran.error();
        auto doubled = runner.outputs().at(0).data<float>();
        ASSERT_TRUE(doubled);
        EXPECT_EQ(doubled->data(), first);
        EXPECT_EQ(std::vector<float>(doubled->begin(), doubled->end()),
                  (std::vector<float>{2 * rows[0], 2 * rows[1], 2 * rows[2]}));
        // b is not touched between steps, so its output has to stay the same while its neighbour
        // changes.
        EXPECT_EQ(runner.outputs().at(1).to_int32s()->data, (std::vector<std::int32_t>{8, -6}));
    }
    // One run before the loop and two inside it.
    EXPECT_EQ(asr::run_clock().runs - before.runs, 3u);

    // The first run checks as Session::run does.
    asr::StepRunner unknown(session, {{"a", &*view}, {"b", &b}, {"c", &c}, {"d", &d}}, {"nothing"});
    // The constructor returns no result to check, so an unknown output name is reported only here.
    auto failed = unknown.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "у модели layer.onnx нет выхода nothing");
}

TEST_F(OrtLayer, RefusesMisfitInputsAndOutputsWithRussianErrors) {
    // Each misfit breaks one rule alone, so the message shows which check answered. This one has
    // the right shape and the wrong type; wrong_rank has the right type and one dimension;
    // wrong_dim has two dimensions but 4 columns where 3 are fixed.
    Value wrong_type = Value::doubles({1, 2, 3}, {1, 3}).value();
    Value wrong_rank = Value::floats({1, 2, 3}, {3}).value();
    Value wrong_dim = Value::floats({1, 2, 3, 4}, {1, 4}).value();
    Value b_long = Value::int32s({1, 2, 3}, {3}).value();
    // A default-constructed value holds no tensor. It must give the same error as a null pointer
    // in the input list.
    Value unset;
    // An empty outputs list asks for every output, so in those rows only the inputs can cause the
    // refusal.
    struct Row {
        const char* what;
        std::vector<asr::Input> inputs;
        std::vector<std::string> outputs;
        std::string error;
    };
    const std::vector<Row> rows = {
            {"unknown input",
             {{"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}, {"e", &a}},
             {},
             "у модели layer.onnx нет входа e"},
            {"wrong element type",
             {{"a", &wrong_type}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx: тип float64, а модель ждёт float32"},
            {"wrong rank",
             {{"a", &wrong_rank}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx: форма [3] ранга 1, а модель ждёт ранг 2 [-1, 3]"},
            {"wrong fixed dimension",
             {{"a", &wrong_dim}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx: форма [1, 4], а модель ждёт [-1, 3]"},
            {"wrong fixed dimension, int32",
             {{"a", &a}, {"b", &b_long}, {"c", &c}, {"d", &d}},
             {},
             "вход b модели layer.onnx: форма [3], а модель ждёт [2]"},
            {"given twice",
             {{"a", &a}, {"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx передан дважды"},
            {"no value",
             {{"a", &unset}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx: значение не задано"},
            {"null value",
             {{"a", nullptr}, {"b", &b}, {"c", &c}, {"d", &d}},
             {},
             "вход a модели layer.onnx: значение не задано"},
            {"unknown output", all_inputs(), {"doubled", "logits"}, "у модели layer.onnx нет выхода logits"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = asr::run_clock().runs;
        auto out = session.run(row.inputs, row.outputs);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), row.error);
        EXPECT_EQ(asr::run_clock().runs, before) << "refused before the runtime ran";
    }
    // What only the runtime can tell still comes back as an error naming the model.
    auto missing = session.run({{"a", &a}, {"b", &b}, {"c", &c}});
    ASSERT_FALSE(missing);
    // Here d is left out, which the session does not check itself. Finding the prefix at position
    // 0 is a starts-with test; the rest is the runtime's own wording and is not compared.
    EXPECT_EQ(missing.error().rfind("ONNX Runtime не выполнил модель layer.onnx: ", 0), 0u) << missing.error();
}

TEST_F(OrtLayer, ReadingAValueAsAnotherTypeIsAnError) {
    auto out = session.run(all_inputs());
    ASSERT_TRUE(out) << out.error();
    // This refers to a value inside out, so out must outlive it and doubled must not be taken from
    // it meanwhile.
    const Value& doubled = **out->get("doubled");
    auto as_int = doubled.data<std::int64_t>();
    ASSERT_FALSE(as_int);
    // A value that came from a run knows its output name and model, and the error can name both
    // without help from the caller.
    EXPECT_EQ(as_int.error(), "выход doubled модели layer.onnx: тип float32, а нужен int64");
    auto ints_as_floats = out->floats("d_minus");
    ASSERT_FALSE(ints_as_floats);
    EXPECT_EQ(ints_as_floats.error(), "выход d_minus модели layer.onnx: тип int64, а нужен float32");
    auto missing = out->get("logits");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "модель layer.onnx не вернула выход logits");
    // Reading a value that was never set is an error result too, not a crash.
    EXPECT_FALSE(Value().to_floats());
}

// The product of the dimensions must equal the number of values: [2, 3] needs 6, [2, 0] needs
// none, and an empty shape is a product of nothing, which is 1. A negative dimension, allowed in a
// model's description, is refused in a tensor with its own message before any count is compared.
TEST(OrtTensors, TheShapeMustHoldTheValues) {
    asrtest::use_build_runtime();
    struct Row {
        std::vector<float> data;
        Shape shape;
        std::string error;  // empty: accepted
    };
    const std::vector<Row> rows = {
            {{1, 2, 3, 4, 5, 6}, {2, 3}, ""},
            {{1, 2, 3, 4, 5}, {2, 3}, "тензор: 5 значений не подходят к форме [2, 3]"},
            {{}, {2, 0}, ""},
            {{7}, {}, ""},  // a scalar
            {{1, 2}, {2, -1}, "форма тензора [2, -1] с отрицательным измерением"},
    };
    for (const auto& row : rows) {
        auto owned = Value::floats(row.data, row.shape);
        // The owning and the viewing constructor get the same rows, so their rules and error texts
        // cannot drift apart. The view reads row.data, which outlives it.
        auto view = Value::view(std::span<const float>(row.data), row.shape);
        if (row.error.empty()) {
            ASSERT_TRUE(owned) << owned.error();
            ASSERT_TRUE(view) << view.error();
            EXPECT_EQ(owned->shape(), row.shape);
            EXPECT_EQ(owned->count(), row.data.size());
            EXPECT_EQ(owned->element(), ElementType::Float);
            EXPECT_EQ(owned->to_floats()->data, row.data);
            EXPECT_EQ(view->to_floats()->data, row.data);
        } else {
            ASSERT_FALSE(owned);
            EXPECT_EQ(owned.error(), row.error);
            ASSERT_FALSE(view);
            EXPECT_EQ(view.error(), row.error);
        }
    }
}

TEST(OrtSessions, OpeningFailuresNameTheFile) {
    testsupport::TempEnv env;
    asrtest::use_build_runtime();
    // The space and the Cyrillic letters check that such a path opens the same way and appears
    // unchanged in the error.
    const fs::path missing = env.root() / "нет такой.onnx";
    const fs::path garbage = env.root() / "garbage.onnx";
    testsupport::write_text(garbage, "not a model at all");
    const fs::path folder = env.root() / "folder.onnx";
    fs::create_directories(folder);
    // What only a model's name: said as what it is, at once (a FIFO's open never waits for a writer).
    const fs::path fifo = env.root() / "fifo.onnx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = env.root() / "zero.onnx";
    // Reading /dev/zero never reaches an end, so a loader that read the whole file would not
    // return. The link gives it an ordinary model name.
    fs::create_symlink("/dev/zero", device);
    const std::string not_a_file = "не обычный файл (канал, устройство или ссылка)";

    struct Row {
        fs::path file;
        // Only the beginning is compared, because the message for garbage ends with text from the
        // runtime.
        std::string starts;
    };
    for (const auto& row :
         std::vector<Row>{{missing, "файл модели не найден: " + missing.string()},
                          {folder, "файл модели " + folder.string() + " не открывается: на месте файла лежит папка"},
                          {fifo, "файл модели " + fifo.string() + " не открывается: " + not_a_file},
                          {device, "файл модели " + device.string() + " не открывается: " + not_a_file},
                          {garbage, "не удалось загрузить модель " + garbage.string() + ": "}}) {
        const auto began = std::chrono::steady_clock::now();
        auto session = asr::build_session(row.file, asr::Device::Cpu);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().rfind(row.starts, 0), 0u) << session.error();
        // A refusal with the right text still fails the test if it came only after a long wait.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << row.file;
    }
}

// Linux has no DirectML: the GPU request builds on the CPU after one warning.
TEST(OrtSessions, GpuRequestFallsBackToTheProcessorWithOneWarning) {
    testsupport::TempEnv env;
    asrtest::use_build_runtime();
    const fs::path model = asrtest::shipped_resources() / "gigaam_v3.onnx";

    // build_session does not fall back: it reports that the provider is missing. Its error is
    // kept, since the warning expected below quotes it word for word.
    auto direct = asr::build_session(model, asr::Device::DirectMl);
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().find("provider unavailable"), std::string::npos) << direct.error();

    auto cpu = asr::open_session(model, false);
    ASSERT_TRUE(cpu) << cpu.error();
    // This has to be checked before the GPU request, which creates the log by writing its warning.
    EXPECT_FALSE(fs::exists(logs::log_path())) << "the CPU request logs nothing";

    auto gpu = asr::open_session(model, true);
    ASSERT_TRUE(gpu) << gpu.error();
    // The session reports the device it really runs on, not the one that was asked for.
    EXPECT_EQ(gpu->device(), asr::Device::Cpu);
    EXPECT_EQ(gpu->inputs().size(), 2u);
    const std::string log = testsupport::read_text(logs::log_path());
    const std::string line =
            "[WARN] gigaam_v3.onnx: ускоритель не собрал модель (" + direct.error() + "), считаю на процессоре\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // If the first newline is also the last character, the log holds exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";

    // A GPU request for a missing file fails with the CPU's error.
    auto absent = asr::open_session(env.root() / "absent.onnx", true);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "файл модели не найден: " + (env.root() / "absent.onnx").string());
}

TEST(OrtSessions, ProcessorThreadsFollowTheMachine) {
    struct Row {
        std::optional<unsigned> logical;
        int threads;
    };
    // The rule is one thread fewer than the logical processors, kept between 1 and 4: 3 gives 2, 5
    // gives 4, 64 still gives 4. Zero must give 1, although subtracting one from an unsigned zero
    // would wrap to a huge number. An unknown count gives 2.
    for (const auto& row : std::vector<Row>{{std::nullopt, 2}, {0u, 1}, {1u, 1}, {2u, 1}, {3u, 2}, {5u, 4}, {64u, 4}}) {
        // The 999 only marks the unknown count in a failure message; the call itself gets the
        // empty optional.
        EXPECT_EQ(asr::intra_op_threads(row.logical), row.threads) << row.logical.value_or(999);
    }
}

// The sessions' threads come from the processors this process may use, as
// a container's cpuset or taskset confines it: one more thread than those
// only waits for a processor.
TEST(OrtSessions, ThreadsFollowTheProcessorsTheProcessMayUse) {
    const std::set<unsigned> all = platform::allowed_cpus();
    ASSERT_FALSE(all.empty());
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{4}, all.size()}) {
        // Sizes larger than this machine allows are skipped, so on a small machine fewer cases
        // run.
        if (count > all.size()) continue;
        const std::set<unsigned> some(all.begin(), std::next(all.begin(), static_cast<std::ptrdiff_t>(count)));
        // The mask is the thread's own: a thread confined alone leaves the test's others as they were.
        std::thread confined([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (const unsigned cpu : some) CPU_SET(cpu, &set);
            // Process id 0 means the calling thread. A failed assertion returns from this lambda
            // only, which ends the thread and skips its checks.
            ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
            // A container may also limit processor time. Without a quota, 1024 stands in so that
            // the minimum below leaves the count alone; with 4 allowed processors and a quota of
            // 2, logical is 2.
            const unsigned quota = platform::cgroup_cpu_quota("/proc", "/sys/fs/cgroup").value_or(1024);
            const unsigned logical = std::min<unsigned>(static_cast<unsigned>(count), quota);
            const unsigned cores = std::min(platform::cores_among(some, "/sys/devices/system/cpu"), quota);
            EXPECT_EQ(platform::logical_processors(), logical) << count;
            EXPECT_EQ(asr::session_threads(asr::SessionRole::Shared), asr::intra_op_threads(logical)) << count;
            const int frames = asr::session_threads(asr::SessionRole::Frames);
            // Frames sessions take one thread per core, also capped by the quota. If the cores
            // cannot be counted and the result is 0, they fall back to the same rule as shared
            // sessions.
            EXPECT_EQ(frames, cores > 0 ? static_cast<int>(cores) : asr::intra_op_threads(logical)) << count;
            EXPECT_LE(frames, static_cast<int>(count)) << count;
        });
        // The lambda captures count and some by reference, so the thread has to end before this
        // pass of the loop does.
        confined.join();
    }
}

// A half has 1 sign bit, 5 exponent bits with a bias of 15 and 10 fraction bits. For 0x3555 the
// exponent field is 13 and the fraction 341, giving 2^-2 * (1 + 341/1024) = 0.333251953125.
// Float32 holds every half exactly, subnormals included, so the rows can be compared with plain
// equality.
TEST(OrtTensors, HalfPrecisionWidens) {
    struct Row {
        std::uint16_t bits;
        float value;
    };
    for (const auto& row : std::vector<Row>{{0x0000, 0.0f},
                                            {0x3C00, 1.0f},
                                            {0xC000, -2.0f},
                                            {0x3555, 0.333251953125f},
                                            {0x7BFF, 65504.0f},
                                            {0x0001, 5.960464477539063e-8f},  // smallest subnormal
                                            {0x03FF, 6.097555160522461e-5f},  // largest subnormal
                                            {0x0400, 6.103515625e-5f},        // smallest normal
                                            {0x7C00, std::numeric_limits<float>::infinity()},
                                            {0xFC00, -std::numeric_limits<float>::infinity()}}) {
        EXPECT_EQ(asr::float16_to_float(row.bits), row.value) << std::hex << row.bits;
    }
    // NaN equals nothing, itself included, and -0.0 equals 0.0, so neither could be checked by a
    // row of the table.
    EXPECT_TRUE(std::isnan(asr::float16_to_float(0x7E00)));
    EXPECT_TRUE(std::signbit(asr::float16_to_float(0x8000)));
}

}  // namespace
