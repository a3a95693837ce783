/*
 * Wraps the ONNX Runtime C API in owning values and sessions, turning runtime statuses into
 * results with a message. Opening a model gives a Session that describes its inputs and outputs
 * once; Session::run checks the given values against that description, runs the model and adopts
 * what comes back as Outputs. StepRunner repeats one model: its first run goes through
 * Session::run, later ones reuse a binding to the same tensors. The environment and the CPU memory
 * description are made once per process, while time spent in runs is counted per thread. A session
 * must outlive a StepRunner built on it.
 */
#include "asr/ort.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "logs/log.h"
#include "models/manifest.h"
#include "platform/own_file.h"
#include "platform/process.h"

namespace asr {

std::atomic<std::int32_t> gpu_device_index{0};

namespace {

// Running total for the calling thread. Session::run and StepRunner::run add to it and nothing
// here sets it back, so a stretch of work is timed by the difference between two run_clock()
// results. Failed runs count too, since the clock advances before the status is looked at.
thread_local RunClock this_thread_clock;

// The runtime's message, with the status released.
std::string take_message(const OrtApi* api, OrtStatus* status) {
    // GetErrorMessage points into the status, so the text has to be copied before the status is
    // released.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return message;
}

// Every runtime call goes through here: success or "<context>: <message>".
lib::Status check(const OrtApi* api, OrtStatus* status, std::string_view context) {
    // The C API reports success as a null status, and there is then nothing to release.
    if (!status) return lib::Ok{};
    return lib::fail(std::string(context) + ": " + take_message(api, status));
}

// constexpr so that element_of can map a C++ type at compile time. Types with no case here, such
// as uint32 or bfloat16, become Other, which none of the data<T>() instantiations accepts.
constexpr ElementType from_onnx(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED:
            return ElementType::Undefined;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return ElementType::Float;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return ElementType::Float16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return ElementType::Double;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
            return ElementType::Int8;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
            return ElementType::UInt8;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
            return ElementType::Int16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return ElementType::Int32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return ElementType::Int64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return ElementType::Bool;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
            return ElementType::String;
        default:
            return ElementType::Other;
    }
}

// Kinds with no case here become Unknown; adopt and describe then keep the kind alone and read no
// shape.
ValueKind from_onnx(ONNXType type) {
    switch (type) {
        case ONNX_TYPE_TENSOR:
            return ValueKind::Tensor;
        case ONNX_TYPE_SEQUENCE:
            return ValueKind::Sequence;
        case ONNX_TYPE_MAP:
            return ValueKind::Map;
        case ONNX_TYPE_OPTIONAL:
            return ValueKind::Optional;
        case ONNX_TYPE_SPARSETENSOR:
            return ValueKind::SparseTensor;
        default:
            return ValueKind::Unknown;
    }
}

template <class T>
constexpr ONNXTensorElementDataType onnx_type_of() {
    // A T without a branch of its own ends up as float16, so a new element type needs a branch
    // here before it is used with make_tensor or data<T>().
    if constexpr (std::is_same_v<T, float>)
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    else if constexpr (std::is_same_v<T, double>)
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    else
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;  // std::uint16_t bits
}

template <class T>
constexpr ElementType element_of() {
    return from_onnx(onnx_type_of<T>());
}

// For messages: {1, 80, -1} gives "[1, 80, -1]", and the empty shape of a scalar gives "[]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

// Number of values a shape holds, or an error for negative dimensions or overflow.
lib::Result<std::size_t> element_count(const std::vector<std::int64_t>& shape) {
    // Starting at 1 makes an empty shape count as one value, a scalar. {2, 3, 4} gives 24 and {2,
    // 0, 4} gives 0.
    std::size_t count = 1;
    for (const auto dim : shape) {
        if (dim < 0) return lib::fail("форма тензора " + shape_text(shape) + " с отрицательным измерением");
        const auto d = static_cast<std::size_t>(dim);
        // Dividing tests the product before it is formed, since an unsigned product would wrap
        // silently. Zero is ruled out first because d is the divisor.
        if (d != 0 && count > SIZE_MAX / d) return lib::fail("форма тензора " + shape_text(shape) + " слишком велика");
        count *= d;
    }
    return count;
}

lib::Result<const OrtMemoryInfo*> cpu_memory() {
    // Made on the first call and kept for the rest of the process; the initialisation of a local
    // static is thread-safe. A failure is kept as well, so later calls return the same error
    // without trying again.
    static const lib::Result<const OrtMemoryInfo*> info = []() -> lib::Result<const OrtMemoryInfo*> {
        auto api = ort_api();
        if (!api) return lib::fail(api.error());
        OrtMemoryInfo* made = nullptr;
        auto status = check(*api, (*api)->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &made),
                            "ONNX Runtime: память процессора недоступна");
        if (!status) return lib::fail(status.error());
        return static_cast<const OrtMemoryInfo*>(made);
    }();
    return info;
}

lib::Result<OrtAllocator*> default_allocator() {
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    // The default allocator belongs to the runtime, so callers use it but do not release it.
    OrtAllocator* allocator = nullptr;
    auto status =
            check(*api, (*api)->GetAllocatorWithDefaultOptions(&allocator), "ONNX Runtime: нет распределителя памяти");
    if (!status) return lib::fail(status.error());
    return allocator;
}

// A tensor over `bytes` at `data` (not copied), or an allocator-owned empty one
// when the shape holds no values.
template <class T>
lib::Result<OrtValue*> make_tensor(const T* data, std::size_t size, const std::vector<std::int64_t>& shape) {
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    auto count = element_count(shape);
    if (!count) return lib::fail(count.error());
    // The byte size and the shape reach the runtime as separate arguments, so they are made to
    // agree here: 6 values fit {2, 3} but not {2, 4}.
    if (*count != size) {
        return lib::fail("тензор: " + std::to_string(size) + " значений не подходят к форме " + shape_text(shape));
    }
    OrtValue* value = nullptr;
    // An empty vector or span may have a null data pointer, so a tensor without values is left to
    // the runtime's allocator and `data` is not used.
    if (size == 0) {
        auto allocator = default_allocator();
        if (!allocator) return lib::fail(allocator.error());
        auto status = check(
                *api, (*api)->CreateTensorAsOrtValue(*allocator, shape.data(), shape.size(), onnx_type_of<T>(), &value),
                "ONNX Runtime: тензор не создан");
        if (!status) return lib::fail(status.error());
        return value;
    }
    auto memory = cpu_memory();
    if (!memory) return lib::fail(memory.error());
    // The tensor keeps only the pointer, so `data` has to stay alive and in place for as long as
    // the value exists. The const_cast is there because the C API takes a mutable pointer.
    auto status = check(*api,
                        (*api)->CreateTensorWithDataAsOrtValue(*memory, const_cast<T*>(data), size * sizeof(T),
                                                               shape.data(), shape.size(), onnx_type_of<T>(), &value),
                        "ONNX Runtime: тензор не создан");
    if (!status) return lib::fail(status.error());
    return value;
}

// Reads a type-info object into an IoInfo (name set by the caller).
lib::Result<IoInfo> describe(const OrtApi* api, const OrtTypeInfo* info) {
    IoInfo out;
    ONNXType type = ONNX_TYPE_UNKNOWN;
    auto status = check(api, api->GetOnnxTypeFromTypeInfo(info, &type), "ONNX Runtime: описание входа не читается");
    if (!status) return lib::fail(status.error());
    out.kind = from_onnx(type);
    // Element type and shape are read for tensors only. Other kinds go back with `kind` alone, and
    // Session::run then compares neither type nor shape for them.
    if (out.kind != ValueKind::Tensor) return out;
    // This is a view into `info` and is not released on its own; describe_all releases `info` once
    // this function has returned.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    status = check(api, api->CastTypeInfoToTensorInfo(info, &tensor), "ONNX Runtime: описание тензора не читается");
    if (!status) return lib::fail(status.error());
    if (!tensor) return out;
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    status = check(api, api->GetTensorElementType(tensor, &element), "ONNX Runtime: тип тензора не читается");
    if (!status) return lib::fail(status.error());
    out.element = from_onnx(element);
    std::size_t rank = 0;
    status = check(api, api->GetDimensionsCount(tensor, &rank), "ONNX Runtime: форма тензора не читается");
    if (!status) return lib::fail(status.error());
    // Dimensions the model leaves open are reported as -1, the same as this fill, and Session::run
    // takes a negative dimension to mean any size. Rank 0 leaves the shape empty.
    out.shape.assign(rank, -1);
    if (rank) {
        status = check(api, api->GetDimensions(tensor, out.shape.data(), rank),
                       "ONNX Runtime: форма тензора не читается");
        if (!status) return lib::fail(status.error());
    }
    return out;
}

// The inputs or outputs of a session.
lib::Result<std::vector<IoInfo>> describe_all(const OrtApi* api, OrtSession* session, bool inputs) {
    auto allocator = default_allocator();
    if (!allocator) return lib::fail(allocator.error());
    std::size_t count = 0;
    auto status = check(
            api, inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count),
            "ONNX Runtime: описание модели не читается");
    if (!status) return lib::fail(status.error());
    std::vector<IoInfo> out;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        status = check(api,
                       inputs ? api->SessionGetInputName(session, i, *allocator, &name)
                              : api->SessionGetOutputName(session, i, *allocator, &name),
                       "ONNX Runtime: имя тензора не читается");
        if (!status) return lib::fail(status.error());
        // Copied before the free below, because the name was allocated through this allocator and
        // has to go back to it.
        std::string owned_name = name;
        (*allocator)->Free(*allocator, name);
        OrtTypeInfo* info = nullptr;
        status = check(api,
                       inputs ? api->SessionGetInputTypeInfo(session, i, &info)
                              : api->SessionGetOutputTypeInfo(session, i, &info),
                       "ONNX Runtime: описание тензора не читается");
        if (!status) return lib::fail(status.error());
        // The result is a copy that needs nothing from `info`, so `info` is released before the
        // error check and does not leak on either path.
        auto described = describe(api, info);
        api->ReleaseTypeInfo(info);
        if (!described) return lib::fail(described.error());
        described->name = std::move(owned_name);
        out.push_back(std::move(*described));
    }
    return out;
}

std::string file_name_of(const std::filesystem::path& file) { return file.filename().string(); }

// The first line of a message, cut to 200 characters (not bytes).
std::string first_line_cut(const std::string& message) {
    // Without a newline, find gives npos and the whole message is taken. The '\r' of a CRLF line
    // ending is dropped as well.
    std::string line = message.substr(0, message.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx, so the other bytes are the ones that start
        // a character. The cut falls where character 201 would start and so splits none: 250
        // two-byte Cyrillic letters become 200 letters, which is 400 bytes.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (chars == 200) return line.substr(0, i);
            ++chars;
        }
    }
    return line;
}

}  // namespace

// ---------------------------------------------------------------- descriptions

std::string_view element_type_name(ElementType type) {
    switch (type) {
        case ElementType::Undefined:
            return "неизвестный";
        case ElementType::Float:
            return "float32";
        case ElementType::Float16:
            return "float16";
        case ElementType::Double:
            return "float64";
        case ElementType::Int8:
            return "int8";
        case ElementType::UInt8:
            return "uint8";
        case ElementType::Int16:
            return "int16";
        case ElementType::Int32:
            return "int32";
        case ElementType::Int64:
            return "int64";
        case ElementType::Bool:
            return "bool";
        case ElementType::String:
            return "string";
        case ElementType::Other:
            return "другой";
    }
    // Reached only by a value outside the enumerators; without it such a call would run off the
    // end of the function.
    return "другой";
}

// Widens the bits of an IEEE half to a float without rounding, since each half value can be held
// exactly by a float.
float float16_to_float(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t mantissa = bits & 0x3FFu;
    // Subnormal halves have no implicit leading 1, so the rebiasing further down does not fit
    // them. 0x0001 gives 2^-24, and 0x8000 gives -0.0 because the sign is applied by negation.
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    // The exponent bias goes from 15 to 127, hence + 112, and the mantissa from 10 to 23 bits,
    // hence the shift by 13. 0x3C00 has exponent 15 and mantissa 0, so it becomes 127 << 23 =
    // 0x3F800000, which is 1.0. Exponent 0x1F marks infinity and NaN and has to become the
    // all-ones 255, not 31 + 112 = 143.
    std::uint32_t out;
    if (exponent == 0x1F)
        out = sign | 0x7F800000u | (mantissa << 13);
    else
        out = sign | ((exponent + 112) << 23) | (mantissa << 13);
    return std::bit_cast<float>(out);
}

// ---------------------------------------------------------------- environment

lib::Result<OrtEnv*> ort_env() {
    // Made on first use with a failure remembered too, as in cpu_memory. It is not released here,
    // so it stays valid for sessions that live until the process ends.
    static const lib::Result<OrtEnv*> env = []() -> lib::Result<OrtEnv*> {
        auto api = ort_api();
        if (!api) return lib::fail(api.error());
        OrtEnv* made = nullptr;
        auto status = check(*api, (*api)->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "velmora", &made),
                            "ONNX Runtime не запустился");
        if (!status) return lib::fail(status.error());
        return made;
    }();
    return env;
}

// ---------------------------------------------------------------- values

Value::Value() = default;
Value::~Value() { reset(); }

// The members hold their defaults at this point, so the reset() inside the assignment finds
// nothing to release.
Value::Value(Value&& other) noexcept { *this = std::move(other); }

// Releases what this value held, takes over the other's tensor and buffer, and returns the other's
// descriptive fields to neutral values, so a moved-from value does not show a stale shape or
// count. The self-check is needed because reset() would otherwise release the very tensor being
// moved.
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        reset();
        value_ = std::exchange(other.value_, nullptr);
        keep_ = std::move(other.keep_);
        kind_ = std::exchange(other.kind_, ValueKind::Unknown);
        element_ = std::exchange(other.element_, ElementType::Undefined);
        shape_ = std::move(other.shape_);
        other.shape_.clear();
        count_ = std::exchange(other.count_, 0);
        label_ = std::move(other.label_);
        other.label_ = "тензор";
    }
    return *this;
}

// The tensor may point into the buffer held by keep_, so the tensor goes first. Only ownership is
// cleared here; move assignment overwrites the kind, shape and count itself.
void Value::reset() {
    if (value_) {
        // The value exists only because the runtime was loaded.
        (*ort_api())->ReleaseValue(value_);
        value_ = nullptr;
    }
    keep_.reset();
}

lib::Result<Value> Value::adopt(OrtValue* raw, std::string label) {
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    Value out;
    // From here `out` owns `raw`, so the error returns below release it through the destructor. A
    // value that is not a tensor is kept with its kind alone.
    out.value_ = raw;
    out.label_ = std::move(label);
    ONNXType type = ONNX_TYPE_UNKNOWN;
    auto status = check(*api, (*api)->GetValueType(raw, &type), out.label_ + ": тип не читается");
    if (!status) return lib::fail(status.error());
    out.kind_ = from_onnx(type);
    if (out.kind_ != ValueKind::Tensor) return out;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    status = check(*api, (*api)->GetTensorTypeAndShape(raw, &info), out.label_ + ": форма не читается");
    if (!status) return lib::fail(status.error());
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t rank = 0;
    // The calls are chained on `status` instead of returning early, so `info` is released in one
    // place whether they succeed or not.
    status = check(*api, (*api)->GetTensorElementType(info, &element), out.label_ + ": тип не читается");
    if (status) status = check(*api, (*api)->GetDimensionsCount(info, &rank), out.label_ + ": форма не читается");
    if (status) {
        out.shape_.assign(rank, 0);
        if (rank)
            status = check(*api, (*api)->GetDimensions(info, out.shape_.data(), rank),
                           out.label_ + ": форма не читается");
    }
    (*api)->ReleaseTensorTypeAndShapeInfo(info);
    if (!status) return lib::fail(status.error());
    out.element_ = from_onnx(element);
    // data() uses count_ as the length of its span, so a shape that cannot be counted is refused
    // here and not stored.
    auto count = element_count(out.shape_);
    if (!count) return lib::fail(out.label_ + ": " + count.error());
    out.count_ = *count;
    return out;
}

// Owned tensors: the buffer moves into the value and is released after the
// runtime value that points into it.
lib::Result<Value> Value::floats(std::vector<float> data, std::vector<std::int64_t> shape) {
    // The vector sits behind a shared_ptr so that its storage keeps one address while ownership
    // passes to keep_, and later when the Value itself is moved.
    auto buffer = std::make_shared<std::vector<float>>(std::move(data));
    auto made = make_tensor<float>(buffer->data(), buffer->size(), shape);
    if (!made) return lib::fail(made.error());
    auto value = adopt(*made, "тензор");
    // When adopt fails it has already released the tensor, while `buffer` is still alive in this
    // function, so the order of release holds on that path too.
    if (value) value->keep_ = std::move(buffer);
    return value;
}

// Same steps as floats(): the tensor is made over the shared buffer, adopted, and then given the
// buffer to keep. int64s and int32s follow the same order.
lib::Result<Value> Value::doubles(std::vector<double> data, std::vector<std::int64_t> shape) {
    auto buffer = std::make_shared<std::vector<double>>(std::move(data));
    auto made = make_tensor<double>(buffer->data(), buffer->size(), shape);
    if (!made) return lib::fail(made.error());
    auto value = adopt(*made, "тензор");
    if (value) value->keep_ = std::move(buffer);
    return value;
}

lib::Result<Value> Value::int64s(std::vector<std::int64_t> data, std::vector<std::int64_t> shape) {
    auto buffer = std::make_shared<std::vector<std::int64_t>>(std::move(data));
    auto made = make_tensor<std::int64_t>(buffer->data(), buffer->size(), shape);
    if (!made) return lib::fail(made.error());
    auto value = adopt(*made, "тензор");
    if (value) value->keep_ = std::move(buffer);
    return value;
}

lib::Result<Value> Value::int32s(std::vector<std::int32_t> data, std::vector<std::int64_t> shape) {
    auto buffer = std::make_shared<std::vector<std::int32_t>>(std::move(data));
    auto made = make_tensor<std::int32_t>(buffer->data(), buffer->size(), shape);
    if (!made) return lib::fail(made.error());
    auto value = adopt(*made, "тензор");
    if (value) value->keep_ = std::move(buffer);
    return value;
}

// The view overloads copy nothing and leave keep_ empty, so the caller's data must stay alive and
// in place until the Value is gone. What is written into that data later is what the next run with
// this Value reads, which is how the inputs of a StepRunner can change between steps.
lib::Result<Value> Value::view(std::span<const float> data, std::vector<std::int64_t> shape) {
    auto made = make_tensor<float>(data.data(), data.size(), shape);
    if (!made) return lib::fail(made.error());
    return adopt(*made, "тензор");
}

lib::Result<Value> Value::view(std::span<const double> data, std::vector<std::int64_t> shape) {
    auto made = make_tensor<double>(data.data(), data.size(), shape);
    if (!made) return lib::fail(made.error());
    return adopt(*made, "тензор");
}

lib::Result<Value> Value::view(std::span<const std::int64_t> data, std::vector<std::int64_t> shape) {
    auto made = make_tensor<std::int64_t>(data.data(), data.size(), shape);
    if (!made) return lib::fail(made.error());
    return adopt(*made, "тензор");
}

lib::Result<Value> Value::view(std::span<const std::int32_t> data, std::vector<std::int64_t> shape) {
    auto made = make_tensor<std::int32_t>(data.data(), data.size(), shape);
    if (!made) return lib::fail(made.error());
    return adopt(*made, "тензор");
}

template <class T>
lib::Result<std::span<const T>> Value::data() const {
    if (!value_) return lib::fail(label_ + ": значения нет");
    if (kind_ != ValueKind::Tensor) return lib::fail(label_ + ": не тензор");
    constexpr ElementType wanted = element_of<T>();
    // Nothing is converted: an int32 tensor asked for as int64 gives an error that names both
    // types, where a plain cast would misread the bytes.
    if (element_ != wanted) {
        return lib::fail(label_ + ": тип " + std::string(element_type_name(element_)) + ", а нужен " +
                         std::string(element_type_name(wanted)));
    }
    // A tensor without values gives an empty span without asking the runtime for a pointer.
    if (count_ == 0) return std::span<const T>{};
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    void* raw = nullptr;
    auto status = check(*api, (*api)->GetTensorMutableData(value_, &raw), label_ + ": данные не читаются");
    if (!status) return lib::fail(status.error());
    // The span points into the tensor's own memory, so it is valid only while this Value still
    // holds the tensor.
    return std::span<const T>(static_cast<const T*>(raw), count_);
}

// The template's body is in this source file, so other source files can link only against the
// types listed here. std::uint16_t stands for the raw bits of float16.
template lib::Result<std::span<const float>> Value::data<float>() const;
template lib::Result<std::span<const double>> Value::data<double>() const;
template lib::Result<std::span<const std::int64_t>> Value::data<std::int64_t>() const;
template lib::Result<std::span<const std::int32_t>> Value::data<std::int32_t>() const;
template lib::Result<std::span<const std::uint16_t>> Value::data<std::uint16_t>() const;

namespace {

template <class T>
lib::Result<Tensor<T>> copy_out(const Value& value) {
    auto span = value.data<T>();
    if (!span) return lib::fail(span.error());
    // A full copy, so the result stays usable after the Value is gone.
    return Tensor<T>{value.shape(), std::vector<T>(span->begin(), span->end())};
}

}  // namespace

lib::Result<Tensor<float>> Value::to_floats() const {
    // Float16 is the one type widened here. An empty value or another type goes on to copy_out,
    // where data<float>() produces the error.
    if (value_ && kind_ == ValueKind::Tensor && element_ == ElementType::Float16) {
        auto half = data<std::uint16_t>();
        if (!half) return lib::fail(half.error());
        Tensor<float> out{shape_, {}};
        out.data.reserve(half->size());
        for (const auto bits : *half) out.data.push_back(float16_to_float(bits));
        return out;
    }
    return copy_out<float>(*this);
}

lib::Result<Tensor<double>> Value::to_doubles() const { return copy_out<double>(*this); }
lib::Result<Tensor<std::int64_t>> Value::to_int64s() const { return copy_out<std::int64_t>(*this); }
lib::Result<Tensor<std::int32_t>> Value::to_int32s() const { return copy_out<std::int32_t>(*this); }

// ---------------------------------------------------------------- run results

const Value* Outputs::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // An empty slot is an output the runtime did not return or one that take() has moved out,
        // and both count as missing. names_ and values_ run in parallel, so an index into one
        // serves for the other.
        if (names_[i] == name && !values_[i].empty()) return &values_[i];
    }
    return nullptr;
}

lib::Result<const Value*> Outputs::get(std::string_view name) const {
    if (const auto* value = find(name)) return value;
    return lib::fail("модель " + model_ + " не вернула выход " + std::string(name));
}

lib::Result<Value> Outputs::take(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // The move leaves an empty value in the slot. Indexes stay in step with names_, and a
        // second take() of the same name ends in the error below.
        if (names_[i] == name && !values_[i].empty()) return std::move(values_[i]);
    }
    return lib::fail("модель " + model_ + " не вернула выход " + std::string(name));
}

lib::Result<Tensor<float>> Outputs::floats(std::string_view name) const {
    auto value = get(name);
    if (!value) return lib::fail(value.error());
    return (*value)->to_floats();
}

lib::Result<Tensor<std::int64_t>> Outputs::int64s(std::string_view name) const {
    auto value = get(name);
    if (!value) return lib::fail(value.error());
    return (*value)->to_int64s();
}

// ---------------------------------------------------------------- sessions

int intra_op_threads(std::optional<unsigned> logical_processors) {
    // Leaves one logical processor free and stops at four threads: 8 processors give min(7, 4) =
    // 4, 4 give 3, and 2 or fewer give 1. An unknown count gives 2.
    if (!logical_processors) return 2;
    if (*logical_processors < 2) return 1;
    return static_cast<int>(std::min(*logical_processors - 1, 4u));
}

int role_threads(SessionRole role, unsigned logical_processors, unsigned physical_cores) {
    // A count of 0 stands for unknown and becomes nullopt; passed on as a number it would give 1
    // thread where unknown gives 2.
    const int shared =
            intra_op_threads(logical_processors ? std::optional<unsigned>(logical_processors) : std::nullopt);
    switch (role) {
        case SessionRole::Step:
            return 1;
        case SessionRole::Frames:
            // Frames takes every physical core, without the limit of four: 8 cores with 16 logical
            // processors give 8 threads, where Shared gives 4. When the core count is 0 it falls
            // back to the shared number.
            return physical_cores > 0 ? static_cast<int>(physical_cores) : shared;
        case SessionRole::Shared:
            break;
    }
    return shared;
}

// Replaces the computed thread count of the Frames role when above 0. It is read while a session
// is being opened, so a change does not reach sessions that are already open.
std::atomic<int> frame_threads{0};

int session_threads(SessionRole role) {
    if (role == SessionRole::Frames && frame_threads.load() > 0) return frame_threads.load();
    return role_threads(role, platform::logical_processors(), platform::physical_cores());
}

Session::Session() = default;

Session::~Session() {
    // A session can be non-null only after ort_api() succeeded in open_model, so its result is
    // used here without a check.
    if (session_) (*ort_api())->ReleaseSession(session_);
}

Session::Session(Session&& other) noexcept { *this = std::move(other); }

// The old session is released before its handle is overwritten, or it would leak. The moved-from
// object is left with a null session_, which run() reports as a model that is not open.
Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        if (session_) (*ort_api())->ReleaseSession(session_);
        session_ = std::exchange(other.session_, nullptr);
        file_ = std::move(other.file_);
        device_ = other.device_;
        inputs_ = std::move(other.inputs_);
        outputs_ = std::move(other.outputs_);
    }
    return *this;
}

lib::Result<Session> Session::open(const std::filesystem::path& file, const SessionOptions& options) {
    // As every model file is looked at: no FIFO or device holds the runtime's read.
    if (options.device != Device::DirectMl)
        if (const auto opened = platform::open_own_file(file, platform::OwnLinks::Follow); !opened)
            return lib::fail(models::model_file_refusal(file, opened.error()));
    // Empty bytes tell open_model to load the model from the path.
    return open_model(file, {}, options);
}

lib::Result<Session> Session::open_bytes(std::string_view model, const std::filesystem::path& named_as,
                                         const SessionOptions& options) {
    // Since empty bytes mean "load from the path" to open_model, an empty buffer let through would
    // open whatever lies at `named_as`, which is meant here only as a name.
    if (model.empty()) return lib::fail("модель " + named_as.string() + ": пустая");
    return open_model(named_as, model, options);
}

lib::Result<Session> Session::open_model(const std::filesystem::path& file, std::string_view bytes,
                                         const SessionOptions& options) {
    const std::string where = "модель " + file.string();
    // Refused before the runtime is asked for anything. open_session turns this error into a
    // warning and a second attempt on the CPU.
    if (options.device == Device::DirectMl) {
        return lib::fail(where + ": ускоритель DirectML недоступен (provider unavailable) — в Linux его нет");
    }
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    auto env = ort_env();
    if (!env) return lib::fail(env.error());

    OrtSessionOptions* settings = nullptr;
    auto status = check(*api, (*api)->CreateSessionOptions(&settings), where + ": настройки сессии не созданы");
    if (!status) return lib::fail(status.error());
    // A thread count set in the options wins over the role. Execution is sequential, so operators
    // run one at a time and this number sets the parallelism inside an operator.
    const int threads = options.intra_threads > 0 ? options.intra_threads : session_threads(options.role);
    status = check(*api, (*api)->SetSessionGraphOptimizationLevel(settings, options.optimization), where);
    if (status) status = check(*api, (*api)->SetSessionExecutionMode(settings, ORT_SEQUENTIAL), where);
    if (status) status = check(*api, (*api)->SetIntraOpNumThreads(settings, threads), where);

    Session out;
    out.file_ = file;
    out.device_ = options.device;
    if (status) {
        // The handle is written straight into `out`, so an error return further down releases the
        // session along with it. The settings serve only for creation and are released below
        // whether it worked or not.
        status = check(*api,
                       bytes.empty() ? (*api)->CreateSession(*env, file.c_str(), settings, &out.session_)
                                     : (*api)->CreateSessionFromArray(*env, bytes.data(), bytes.size(), settings,
                                                                      &out.session_),
                       "не удалось загрузить модель " + file.string());
    }
    (*api)->ReleaseSessionOptions(settings);
    if (!status) return lib::fail(status.error());

    // Read once and stored, because each run() looks its inputs and outputs up in these lists by
    // name.
    auto inputs = describe_all(*api, out.session_, true);
    if (!inputs) return lib::fail(where + ": " + inputs.error());
    auto outputs = describe_all(*api, out.session_, false);
    if (!outputs) return lib::fail(where + ": " + outputs.error());
    out.inputs_ = std::move(*inputs);
    out.outputs_ = std::move(*outputs);
    return out;
}

// The pointer leads into this session's own list, so it must not be kept past the session's
// destruction or an assignment to it.
const IoInfo* Session::input(std::string_view name) const {
    for (const auto& info : inputs_) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

const IoInfo* Session::output(std::string_view name) const {
    for (const auto& info : outputs_) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

lib::Result<Outputs> Session::run(const std::vector<Input>& inputs,
                                  const std::vector<std::string>& output_names) const {
    const std::string model = file_name_of(file_);
    if (!session_) return lib::fail("модель " + model + " не открыта");
    auto api = ort_api();
    if (!api) return lib::fail(api.error());

    // Both lists borrow from `inputs` in the same order: the names as C strings, the values as
    // runtime handles. Every check is made before the runtime is called, so a wrong input is
    // reported with its name and the model's.
    std::vector<const char*> in_names;
    std::vector<const OrtValue*> in_values;
    for (const auto& given : inputs) {
        const IoInfo* declared = input(given.name);
        if (!declared) return lib::fail("у модели " + model + " нет входа " + given.name);
        for (const auto* seen : in_names) {
            // given.name is a std::string, so this compares the text and not the addresses.
            if (given.name == seen) return lib::fail("вход " + given.name + " модели " + model + " передан дважды");
        }
        const std::string what = "вход " + given.name + " модели " + model;
        if (!given.value || given.value->empty()) return lib::fail(what + ": значение не задано");
        if (!given.value->is_tensor()) return lib::fail(what + ": не тензор");
        if (declared->kind == ValueKind::Tensor) {
            // Undefined means the description gave no element type, so there is nothing to
            // compare. Otherwise the types must be equal: float32 data for a float16 input is
            // refused, not converted.
            if (declared->element != ElementType::Undefined && declared->element != given.value->element()) {
                return lib::fail(what + ": тип " + std::string(element_type_name(given.value->element())) +
                                 ", а модель ждёт " + std::string(element_type_name(declared->element)));
            }
            const auto& shape = given.value->shape();
            // A declared rank of 0 may also mean "shape not recorded"; the runtime checks those.
            if (!declared->shape.empty()) {
                if (declared->shape.size() != shape.size()) {
                    return lib::fail(what + ": форма " + shape_text(shape) + " ранга " + std::to_string(shape.size()) +
                                     ", а модель ждёт ранг " + std::to_string(declared->shape.size()) + " " +
                                     shape_text(declared->shape));
                }
                for (std::size_t d = 0; d < shape.size(); ++d) {
                    // A negative declared dimension accepts any size: [-1, 80, -1] takes [1, 80,
                    // 300] and refuses [1, 64, 300].
                    if (declared->shape[d] >= 0 && declared->shape[d] != shape[d]) {
                        return lib::fail(what + ": форма " + shape_text(shape) + ", а модель ждёт " +
                                         shape_text(declared->shape));
                    }
                }
            }
        }
        in_names.push_back(given.name.c_str());
        in_values.push_back(given.value->raw());
    }

    Outputs result;
    result.model_ = model;
    // An empty request means all outputs in the model's order; otherwise the results stand in the
    // order they were asked for.
    if (output_names.empty()) {
        for (const auto& info : outputs_) result.names_.push_back(info.name);
    } else {
        for (const auto& name : output_names) {
            if (!output(name)) return lib::fail("у модели " + model + " нет выхода " + name);
            result.names_.push_back(name);
        }
    }
    std::vector<const char*> out_names;
    // The pointers are taken only once names_ is complete, because a later push_back could
    // reallocate the strings and leave them dangling.
    for (const auto& name : result.names_) out_names.push_back(name.c_str());
    // A null slot asks the runtime to allocate that output itself.
    std::vector<OrtValue*> raw(out_names.size(), nullptr);

    // The clock covers the runtime call alone, without the checks above or the adopting of outputs
    // below.
    const auto started = std::chrono::steady_clock::now();
    OrtStatus* run_status = (*api)->Run(session_, nullptr, in_names.data(), in_values.data(), in_names.size(),
                                        out_names.data(), out_names.size(), raw.data());
    this_thread_clock.nanoseconds += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    ++this_thread_clock.runs;
    auto status = check(*api, run_status, "ONNX Runtime не выполнил модель " + model);
    if (!status) {
        // After a failed run nothing is adopted, so outputs that were already set have to be
        // released by hand.
        for (auto* value : raw) {
            if (value) (*api)->ReleaseValue(value);
        }
        return lib::fail(status.error());
    }
    // Adopt every output first so none leaks when one cannot be described.
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!raw[i]) {
            // The empty placeholder keeps values_ in step with names_, and find() treats it as
            // missing.
            result.values_.emplace_back();
            continue;
        }
        auto value = Value::adopt(raw[i], "выход " + result.names_[i] + " модели " + model);
        if (!value) {
            // adopt has already released the value it could not describe. The first error is the
            // one kept; the loop goes on so that `result` owns the remaining outputs and releases
            // them on return.
            if (!failure) failure = value.error();
            result.values_.emplace_back();
            continue;
        }
        result.values_.push_back(std::move(*value));
    }
    if (failure) return lib::fail(*failure);
    return result;
}

// Keeps the session's address, so the session must neither be moved nor destroyed while the runner
// is in use. Nothing is run or bound until the first run().
StepRunner::StepRunner(const Session& session, std::vector<Input> inputs, std::vector<std::string> output_names)
    : session_(&session), inputs_(std::move(inputs)), output_names_(std::move(output_names)) {}

StepRunner::~StepRunner() {
    // The destructor's body runs before the members are destroyed, so the binding goes before
    // outputs_, whose tensors it refers to.
    if (binding_) (*ort_api())->ReleaseIoBinding(binding_);
}

// The binding is handed over and not copied, so just one runner releases it. It stays usable
// because moving outputs_ passes on the same runtime values.
StepRunner::StepRunner(StepRunner&& other) noexcept
    : session_(other.session_),
      inputs_(std::move(other.inputs_)),
      output_names_(std::move(other.output_names_)),
      outputs_(std::move(other.outputs_)),
      binding_(std::exchange(other.binding_, nullptr)) {}

StepRunner& StepRunner::operator=(StepRunner&& other) noexcept {
    if (this != &other) {
        // Released before outputs_ is replaced below, for the same reason as in the destructor.
        if (binding_) (*ort_api())->ReleaseIoBinding(binding_);
        session_ = other.session_;
        inputs_ = std::move(other.inputs_);
        output_names_ = std::move(other.output_names_);
        outputs_ = std::move(other.outputs_);
        binding_ = std::exchange(other.binding_, nullptr);
    }
    return *this;
}

lib::Status StepRunner::bind() {
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    const std::string where = "модель " + file_name_of(session_->file());
    // run() calls bind() only while binding_ is null, so no earlier binding is overwritten here.
    auto status = check(*api, (*api)->CreateIoBinding(session_->raw(), &binding_), where);
    for (std::size_t i = 0; status && i < inputs_.size(); ++i)
        status = check(*api, (*api)->BindInput(binding_, inputs_[i].name.c_str(), inputs_[i].value->raw()), where);
    // The tensors returned by the first run become the place later runs write to. The outputs must
    // therefore keep the shapes they had in that first run.
    for (std::size_t i = 0; status && i < outputs_.size(); ++i)
        status = check(*api, (*api)->BindOutput(binding_, outputs_.names()[i].c_str(), outputs_.at(i).raw()), where);
    // With binding_ back at null, the next run() starts over with the full, checked run and tries
    // to bind again.
    if (!status && binding_) (*api)->ReleaseIoBinding(std::exchange(binding_, nullptr));
    return status;
}

// On both paths the results end up in outputs_: the first run stores what Session::run returned,
// and later runs write into the bound tensors, replacing the previous step's results. Later runs
// skip the input checks and read the input values bound at the start, so new data has to go into
// those same buffers, with unchanged shapes.
lib::Status StepRunner::run() {
    if (!binding_) {
        // The first run checks the inputs and gives the outputs their shapes.
        auto first = session_->run(inputs_, output_names_);
        if (!first) return lib::fail(first.error());
        for (std::size_t i = 0; i < first->size(); ++i) {
            // Session::run lets an output be missing, but bind() needs an actual value for each
            // one.
            if (first->at(i).empty())
                return lib::fail("модель " + file_name_of(session_->file()) + " не вернула выход " + first->names()[i]);
        }
        outputs_ = std::move(*first);
        // Binding does not run the model again; this step's results are already in outputs_.
        return bind();
    }
    auto api = ort_api();
    if (!api) return lib::fail(api.error());
    const auto started = std::chrono::steady_clock::now();
    OrtStatus* run_status = (*api)->RunWithBinding(session_->raw(), nullptr, binding_);
    this_thread_clock.nanoseconds += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    ++this_thread_clock.runs;
    // check() would return success as well, but its message text with the file name would then be
    // built at every step.
    if (!run_status) return lib::Ok{};
    return check(*api, run_status, "ONNX Runtime не выполнил модель " + file_name_of(session_->file()));
}

// Returns a copy of the calling thread's totals; runs made on other threads are not in it.
RunClock run_clock() { return this_thread_clock; }

// Sets the device and the role; the other options keep the defaults of SessionOptions.
lib::Result<Session> build_session(const std::filesystem::path& file, Device device, SessionRole role) {
    SessionOptions options;
    options.device = device;
    options.role = role;
    return Session::open(file, options);
}

lib::Result<Session> open_session(const std::filesystem::path& file, bool use_gpu, SessionRole role) {
    if (!use_gpu) return build_session(file, Device::Cpu, role);
    auto gpu = build_session(file, Device::DirectMl, role);
    if (gpu) return gpu;
    // The accelerator's error goes only to the log, cut to one line. If the CPU attempt fails too,
    // the caller gets the CPU error.
    logs::warn(file_name_of(file) + ": ускоритель не собрал модель (" + first_line_cut(gpu.error()) +
               "), считаю на процессоре");
    return build_session(file, Device::Cpu, role);
}

}  // namespace asr
