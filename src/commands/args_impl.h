#pragma once
// Template part of args.h.
#include <limits>
#include <type_traits>

#include "lib/json_in.h"

namespace commands {
namespace detail {

// The reader's reason for a record that failed its from_json.
std::string record_reason(const std::exception& e);

}  // namespace detail

template <>
struct ArgReader<std::string> {
    static lib::Result<std::string> read(const nlohmann::json& v) {
        if (!v.is_string()) return lib::fail(lib::invalid_json_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgReader<bool> {
    static lib::Result<bool> read(const nlohmann::json& v) {
        if (!v.is_boolean()) return lib::fail(lib::invalid_json_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgReader<std::uint64_t> {
    static lib::Result<std::uint64_t> read(const nlohmann::json& v) {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer()) {
            if (v.get<std::int64_t>() < 0) return lib::fail(lib::invalid_json_value(v, "u64"));
            return static_cast<std::uint64_t>(v.get<std::int64_t>());
        }
        return lib::fail(lib::invalid_json_type(v, "u64"));
    }
};

template <>
struct ArgReader<std::uint32_t> {
    static lib::Result<std::uint32_t> read(const nlohmann::json& v) {
        auto wide = ArgReader<std::uint64_t>::read(v);
        if (!wide)
            return lib::fail(v.is_number_integer() ? lib::invalid_json_value(v, "u32")
                                                   : lib::invalid_json_type(v, "u32"));
        if (*wide > std::numeric_limits<std::uint32_t>::max()) return lib::fail(lib::invalid_json_value(v, "u32"));
        return static_cast<std::uint32_t>(*wide);
    }
};

template <>
struct ArgReader<std::int64_t> {
    static lib::Result<std::int64_t> read(const nlohmann::json& v) {
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return lib::fail(lib::invalid_json_value(v, "i64"));
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return lib::fail(lib::invalid_json_type(v, "i64"));
    }
};

template <>
struct ArgReader<std::int32_t> {
    static lib::Result<std::int32_t> read(const nlohmann::json& v) {
        auto wide = ArgReader<std::int64_t>::read(v);
        if (!wide) {
            if (v.is_number_unsigned()) return lib::fail(lib::invalid_json_value(v, "i32"));
            return lib::fail(lib::invalid_json_type(v, "i32"));
        }
        if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
            return lib::fail(lib::invalid_json_value(v, "i32"));
        return static_cast<std::int32_t>(*wide);
    }
};

template <>
struct ArgReader<double> {
    static lib::Result<double> read(const nlohmann::json& v) {
        if (!v.is_number()) return lib::fail(lib::invalid_json_type(v, "f64"));
        return v.get<double>();
    }
};

template <>
struct ArgReader<nlohmann::json> {
    static lib::Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static lib::Result<std::vector<T>> read(const nlohmann::json& v) {
        if (!v.is_array()) return lib::fail(lib::invalid_json_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = ArgReader<T>::read(item);
            if (!one) return lib::fail(one.error());
            out.push_back(std::move(*one));
        }
        return out;
    }
};

// Records: whatever from_json accepts.
template <class T>
struct ArgReader {
    static lib::Result<T> read(const nlohmann::json& v) {
        try {
            return v.get<T>();
        } catch (const std::exception& e) {
            return lib::fail(detail::record_reason(e));
        }
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

template <class T>
lib::Result<T> read_arg(const CommandCall& call, std::string_view key) {
    if (std::holds_alternative<Bytes>(call.body))
        return lib::fail(args_error(key, call.name,
                                    "command " + call.name + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
    const auto& body = std::get<nlohmann::json>(call.body);
    const nlohmann::json* value = nullptr;
    if (body.is_object()) {
        const auto it = body.find(key);
        if (it != body.end()) value = &*it;
    }
    if constexpr (IsOptional<T>::value) {
        if (!value || value->is_null()) return T{};
        auto inner = ArgReader<typename IsOptional<T>::Inner>::read(*value);
        if (!inner) return lib::fail(args_error(key, call.name, inner.error()));
        return T{std::move(*inner)};
    } else {
        if (!value)
            return lib::fail(
                    args_error(key, call.name, "command " + call.name + " missing required key " + std::string(key)));
        auto read = ArgReader<T>::read(*value);
        if (!read) return lib::fail(args_error(key, call.name, read.error()));
        return read;
    }
}

}  // namespace commands
