#pragma once
// Our own thin owning layer over the ONNX Runtime C API, shared by every
// recogniser family and the diarisation: one environment per process, sessions
// with their input/output descriptions, tensors (owned buffers or views), runs
// with named inputs and outputs. Every runtime failure comes back as a Russian
// message error; no OrtStatus outlives the call that got it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asr/ort_runtime.h"
#include "lib/result.h"

namespace asr {

// ---------------------------------------------------------------- descriptions

enum class ElementType { Undefined, Float, Float16, Double, Int8, UInt8, Int16, Int32, Int64, Bool, String, Other };

// "float32", "float16", "float64", "int64", ... for messages.
std::string_view element_type_name(ElementType type);

enum class ValueKind { Tensor, Sequence, Map, Optional, SparseTensor, Unknown };

// One input or output of a session as the runtime reports it.
struct IoInfo {
    std::string name;
    ValueKind kind = ValueKind::Unknown;
    ElementType element = ElementType::Undefined;  // tensors only
    std::vector<std::int64_t> shape;               // declared; -1 marks a dynamic dimension
};

// A tensor copied out of the runtime.
template <class T>
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<T> data;
};

// IEEE half-precision bits to float (subnormals, infinities and NaN kept).
float float16_to_float(std::uint16_t bits);

// ---------------------------------------------------------------- environment

// The process-wide runtime environment, made on first use and kept for the
// life of the process. Fails when the runtime library cannot be loaded.
lib::Result<OrtEnv*> ort_env();

// ---------------------------------------------------------------- values

// One runtime value (normally a tensor). Move-only; releases its OrtValue.
class Value {
public:
    Value();
    ~Value();
    Value(Value&&) noexcept;
    Value& operator=(Value&&) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Owned buffers: the data moves into the value, the runtime reads it in
    // place. The product of the dimensions must equal the number of values.
    static lib::Result<Value> floats(std::vector<float> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> doubles(std::vector<double> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> int64s(std::vector<std::int64_t> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> int32s(std::vector<std::int32_t> data, std::vector<std::int64_t> shape);

    // Views: the runtime reads the caller's memory, which must outlive the value
    // and every run that is given it.
    static lib::Result<Value> view(std::span<const float> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> view(std::span<const double> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> view(std::span<const std::int64_t> data, std::vector<std::int64_t> shape);
    static lib::Result<Value> view(std::span<const std::int32_t> data, std::vector<std::int64_t> shape);

    bool empty() const { return value_ == nullptr; }
    ValueKind kind() const { return kind_; }
    bool is_tensor() const { return kind_ == ValueKind::Tensor; }
    ElementType element() const { return element_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::size_t count() const { return count_; }
    // What messages call it: "выход logits" for a run output, else "тензор".
    const std::string& label() const { return label_; }

    // The tensor's values in place, without a copy; an error when the value is
    // not a tensor of exactly that element type. T is float, double,
    // std::int64_t, std::int32_t or std::uint16_t (float16 bits).
    template <class T>
    lib::Result<std::span<const T>> data() const;

    // Copies with the shape. to_floats also widens float16.
    lib::Result<Tensor<float>> to_floats() const;
    lib::Result<Tensor<double>> to_doubles() const;
    lib::Result<Tensor<std::int64_t>> to_int64s() const;
    lib::Result<Tensor<std::int32_t>> to_int32s() const;

    OrtValue* raw() const { return value_; }

private:
    friend class Session;
    friend class Outputs;
    // Takes ownership of a runtime value and reads its kind, type and shape.
    static lib::Result<Value> adopt(OrtValue* value, std::string label);
    void reset();

    OrtValue* value_ = nullptr;
    std::shared_ptr<void> keep_;  // the owned buffer an owned tensor points into
    ValueKind kind_ = ValueKind::Unknown;
    ElementType element_ = ElementType::Undefined;
    std::vector<std::int64_t> shape_;
    std::size_t count_ = 0;
    std::string label_ = "тензор";
};

extern template lib::Result<std::span<const float>> Value::data<float>() const;
extern template lib::Result<std::span<const double>> Value::data<double>() const;
extern template lib::Result<std::span<const std::int64_t>> Value::data<std::int64_t>() const;
extern template lib::Result<std::span<const std::int32_t>> Value::data<std::int32_t>() const;
extern template lib::Result<std::span<const std::uint16_t>> Value::data<std::uint16_t>() const;

// ---------------------------------------------------------------- run results

// The outputs of one run, in the order they were asked for.
class Outputs {
public:
    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& names() const { return names_; }
    Value& at(std::size_t index) { return values_.at(index); }
    const Value& at(std::size_t index) const { return values_.at(index); }

    // nullptr when the run gave no output of that name.
    const Value* find(std::string_view name) const;
    // An error naming the model and the output when it is missing.
    lib::Result<const Value*> get(std::string_view name) const;
    // Moves an output out (to feed it to the next run); the slot is left empty.
    lib::Result<Value> take(std::string_view name);

    // get + copy: f32 (or f16 widened) / int64 values with the shape.
    lib::Result<Tensor<float>> floats(std::string_view name) const;
    lib::Result<Tensor<std::int64_t>> int64s(std::string_view name) const;

private:
    friend class Session;
    std::string model_;  // file name, for messages
    std::vector<std::string> names_;
    std::vector<Value> values_;
};

// ---------------------------------------------------------------- sessions

// Where a session computes. DirectML does not exist on Linux: asking for it
// always fails with "provider unavailable" so callers take their CPU path.
enum class Device { Cpu, DirectMl };

// The DirectML adapter index the session builder would use; set by the
// pipeline's device choice.
extern std::atomic<std::int32_t> gpu_device_index;

// CPU intra-op threads for a machine with that many logical processors
// (nothing: the count is unknown): 1 below 2, else min(count - 1, 4); 2 when unknown.
int intra_op_threads(std::optional<unsigned> logical_processors);

// What a session is for, which decides its CPU intra-op threads.
enum class SessionRole {
    Shared,  // intra_op_threads of the machine (the diarisation's models)
    Frames,  // preprocessors and encoders: few large runs, one thread per physical core
    Step,    // per-step decoders and joints: many tiny runs, where a thread pool costs more than it gives
};

// CPU intra-op threads of a role on a machine with that many logical
// processors and physical cores (0: unknown). Frames falls back to the
// Shared count when the cores are unknown.
int role_threads(SessionRole role, unsigned logical_processors, unsigned physical_cores);

// Intra-op threads of the frame sessions opened from now on; 0, the program's
// own setting, leaves them to role_threads. The engine benchmark sets it to
// compare engines at equal thread counts.
extern std::atomic<int> frame_threads;

// role_threads of this machine, frame_threads applied.
int session_threads(SessionRole role);

struct SessionOptions {
    Device device = Device::Cpu;
    SessionRole role = SessionRole::Shared;
    int intra_threads = 0;                                    // 0: session_threads of the role
    GraphOptimizationLevel optimization = ORT_ENABLE_LAYOUT;  // level value 3
};

// One named input of a run; the value must outlive the call.
struct Input {
    std::string name;
    const Value* value = nullptr;
};

// An open inference session with its input and output descriptions. Move-only.
// run may be called from one thread at a time per session.
class Session {
public:
    Session();
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A missing file, an unreadable or invalid model, or an unavailable
    // provider give a Russian error that names the file.
    static lib::Result<Session> open(const std::filesystem::path& file, const SessionOptions& options = {});
    // A model held in memory (the runtime copies what it needs); `named_as` is
    // the file it was made from, which messages name.
    static lib::Result<Session> open_bytes(std::string_view model, const std::filesystem::path& named_as,
                                           const SessionOptions& options = {});

    const std::filesystem::path& file() const { return file_; }
    Device device() const { return device_; }
    const std::vector<IoInfo>& inputs() const { return inputs_; }
    const std::vector<IoInfo>& outputs() const { return outputs_; }
    const IoInfo* input(std::string_view name) const;   // nullptr when absent
    const IoInfo* output(std::string_view name) const;  // nullptr when absent

    // Runs with the named inputs and returns the named outputs (all outputs in
    // the session's order when output_names is empty). Unknown input or output
    // names, a value that is not a tensor, or one whose element type, rank or
    // fixed dimensions differ from the declaration are refused before the run.
    lib::Result<Outputs> run(const std::vector<Input>& inputs, const std::vector<std::string>& output_names = {}) const;

    OrtSession* raw() const { return session_; }

private:
    static lib::Result<Session> open_model(const std::filesystem::path& file, std::string_view bytes,
                                           const SessionOptions& options);

    OrtSession* session_ = nullptr;
    std::filesystem::path file_;
    Device device_ = Device::Cpu;
    std::vector<IoInfo> inputs_;
    std::vector<IoInfo> outputs_;
};

// One session run again and again on inputs whose values stay in place
// (views of the caller's buffers, refilled between runs). The first run is an
// ordinary one and keeps its outputs; later runs write into those same values,
// so a step allocates nothing on either side. Move-only; the session and the
// input values must outlive it.
class StepRunner {
public:
    StepRunner(const Session& session, std::vector<Input> inputs, std::vector<std::string> output_names);
    ~StepRunner();
    StepRunner(StepRunner&&) noexcept;
    StepRunner& operator=(StepRunner&&) noexcept;
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    // Errors as Session::run; an output whose shape changes between runs too.
    lib::Status run();
    // The outputs of the latest run, in the order asked for; kept in place
    // from one run to the next.
    const Outputs& outputs() const { return outputs_; }

private:
    lib::Status bind();

    const Session* session_;
    std::vector<Input> inputs_;
    std::vector<std::string> output_names_;
    Outputs outputs_;
    OrtIoBinding* binding_ = nullptr;
};

// Time this thread has spent inside the runtime's own Run call (input checks
// and output reading excluded), and how many runs; for the engine benchmark.
struct RunClock {
    std::uint64_t nanoseconds = 0;
    std::uint64_t runs = 0;
};
RunClock run_clock();

// The session builder every model goes through: graph optimisation level 3,
// sequential execution; CPU with role_threads of this machine, or DirectML
// (memory patterns off, adapter gpu_device_index), which Linux lacks.
lib::Result<Session> build_session(const std::filesystem::path& file, Device device,
                                   SessionRole role = SessionRole::Shared);

// use_gpu false: build_session on the CPU. use_gpu true: DirectML first; when it
// fails, a warning "<file name>: ускоритель не собрал модель (<first line of
// the error, at most 200 characters>), считаю на процессоре" and the CPU.
lib::Result<Session> open_session(const std::filesystem::path& file, bool use_gpu,
                                  SessionRole role = SessionRole::Shared);

}  // namespace asr
