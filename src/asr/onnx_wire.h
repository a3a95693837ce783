#pragma once
// The protocol-buffer wire format, as far as reading an ONNX model's graph and
// writing a changed copy of it takes: fields in order, each with its encoded
// bytes kept so that what is not changed is copied as it stands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace asr::wire {

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    std::uint64_t varint = 0;  // Varint fields
    std::string_view bytes;    // Bytes fields: the payload
    std::string_view encoded;  // the whole field, key included
};

// The fields of one message in their order; an error for a malformed message
// (groups, which ONNX does not use, count as malformed). The views point into
// `message`.
lib::Result<std::vector<Field>> read_fields(std::string_view message);

void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value);
void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes);

}  // namespace asr::wire
