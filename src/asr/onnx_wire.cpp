/*
 * Splits a protocol-buffer message into its fields in one pass, and appends fields to a growing
 * string. A nested message comes back as a Bytes field, to be split by another read_fields call on
 * its payload. Both directions share the varint coding, and the writers put the key first, then
 * the value or the size and payload.
 */
#include "asr/onnx_wire.h"

namespace asr::wire {
namespace {

// Seven bits per byte, lowest group first, high bit set while more follow: AC 02 gives 0x2C + (2
// << 7) = 300. Fails when the data ends early or a tenth byte still announces another.
bool read_wire_varint(std::string_view data, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= data.size()) return false;
        const auto byte = static_cast<unsigned char>(data[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) return true;
    }
    return false;
}

void put_wire_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80u) {
        out.push_back(static_cast<char>((value & 0x7Fu) | 0x80u));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

}  // namespace

lib::Result<std::vector<Field>> read_fields(std::string_view message) {
    std::vector<Field> out;
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t start = at;
        std::uint64_t key = 0;
        // The key holds the number above three type bits: 0x12 is field 2 of type 2. Number 0 is
        // not valid in the format.
        if (!read_wire_varint(message, at, key) || (key >> 3) == 0 || (key >> 3) > UINT32_MAX)
            return lib::fail("повреждённый ключ поля");
        Field field;
        field.number = static_cast<std::uint32_t>(key >> 3);
        std::size_t width = 0;
        switch (key & 7u) {
            case 0:
                field.type = WireType::Varint;
                if (!read_wire_varint(message, at, field.varint)) return lib::fail("повреждённое число");
                break;
            case 1:
                field.type = WireType::Fixed64;
                width = 8;
                break;
            case 2: {
                field.type = WireType::Bytes;
                std::uint64_t size = 0;
                if (!read_wire_varint(message, at, size) || size > message.size() - at)
                    return lib::fail("поле длиннее сообщения");
                // `at` stays at the payload's start here; the shared step after the switch moves
                // it by `width`.
                field.bytes = message.substr(at, static_cast<std::size_t>(size));
                width = static_cast<std::size_t>(size);
                break;
            }
            case 5:
                field.type = WireType::Fixed32;
                width = 4;
                break;
            default:
                return lib::fail("неизвестный вид поля");
        }
        if (width > message.size() - at) return lib::fail("поле длиннее сообщения");
        at += width;
        field.encoded = message.substr(start, at - start);
        out.push_back(field);
    }
    return out;
}

void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value) {
    put_wire_varint(out, static_cast<std::uint64_t>(number) << 3);
    put_wire_varint(out, value);
}

void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes) {
    put_wire_varint(out, (static_cast<std::uint64_t>(number) << 3) | 2u);
    put_wire_varint(out, bytes.size());
    out.append(bytes);
}

}  // namespace asr::wire
