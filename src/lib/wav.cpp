/*
 * Parses RIFF WAVE bytes by walking their chunks, and builds the header for float output. Both
 * readers step from chunk to chunk until "data" and need "fmt " before it; read_wav16 converts the
 * samples, while read_wav_layout only notes where they lie, so bytes up to the data chunk's header
 * are enough for it. float_wav_header is independent of them and writes its fields little-endian
 * byte by byte.
 */
#include "lib/wav.h"

#include <cstring>
#include <string_view>

namespace lib {
namespace {

// Little-endian whatever the host's byte order. There is no bounds check: callers must know that
// four bytes exist at `at`.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool tag_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

}  // namespace

lib::Result<std::vector<float>> read_wav16(std::span<const std::uint8_t> wav) {
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return lib::fail("не RIFF WAVE");
    bool have_format = false;
    // Chunks follow each other from byte 12, each padded to an even length.
    std::uint64_t at = 12;
    // Eight bytes cover the tag and the size. The offset is 64-bit, so adding a 32-bit chunk size
    // cannot wrap it.
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = u32_at(wav, at + 4);
        const std::uint64_t body = at + 8;
        if (tag_at(wav, at, "fmt ")) {
            if (size < 16 || body + 16 > wav.size()) return lib::fail("блок fmt короче 16 байт");
            const std::uint16_t format = u16_at(wav, body);
            const std::uint16_t bits = u16_at(wav, body + 14);
            if (format != 1 || bits != 16) return lib::fail("не 16-битный целочисленный PCM");
            have_format = true;
        } else if (tag_at(wav, at, "data")) {
            if (!have_format) return lib::fail("блок data раньше блока fmt");
            // The channel count is not read here, so stereo samples come back interleaved.
            std::vector<float> samples(size / 2, 0.0f);
            for (std::size_t i = 0; i < samples.size() && body + 2 * i + 2 <= wav.size(); ++i) {
                const auto s = static_cast<std::int16_t>(u16_at(wav, body + 2 * i));
                // -32768 becomes exactly -1.0 and 32767 lands just under 1.0.
                samples[i] = static_cast<float>(s) / 32768.0f;
            }
            return samples;
        }
        // An odd size is followed by one pad byte: a chunk at 12 with size 5 has its body at 20
        // and the next chunk at 26.
        at = body + size + (size & 1u);
    }
    return lib::fail("нет блока data");
}

lib::Result<WavLayout> read_wav_layout(std::span<const std::uint8_t> head) {
    if (!tag_at(head, 0, "RIFF") || !tag_at(head, 8, "WAVE")) return lib::fail("не RIFF WAVE");
    WavLayout layout;
    std::uint64_t at = 12;
    while (at + 8 <= head.size()) {
        const std::uint32_t size = u32_at(head, at + 4);
        const std::uint64_t body = at + 8;
        if (tag_at(head, at, "fmt ")) {
            if (size < 16 || body + 16 > head.size()) return lib::fail("блок fmt короче 16 байт");
            layout.format = u16_at(head, body);
            layout.channels = u16_at(head, body + 2);
            layout.rate = u32_at(head, body + 4);
            layout.bits = u16_at(head, body + 14);
            // The data branch takes 0 channels to mean that no fmt was seen, so a real 0 is
            // refused here. Whole, non-zero bytes per sample also keep its division from dividing
            // by zero.
            if (layout.channels == 0 || layout.bits == 0 || layout.bits % 8) return lib::fail("формат отсчётов");
        } else if (tag_at(head, at, "data")) {
            if (layout.channels == 0) return lib::fail("блок data раньше блока fmt");
            // A size of 4000 at 16 bits is 2000 samples, or 1000 stereo frames.
            layout.samples = size / (layout.bits / 8);
            layout.data_at = body;
            return layout;
        }
        at = body + size + (size & 1u);
    }
    return lib::fail("нет блока data");
}

std::vector<std::uint8_t> float_wav_header(std::uint64_t frames, std::uint16_t channels, std::uint32_t rate) {
    std::vector<std::uint8_t> h;
    const auto tag = [&h](std::string_view t) { h.insert(h.end(), t.begin(), t.end()); };
    const auto u32 = [&h](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&h](std::uint32_t v) {
        h.push_back(static_cast<std::uint8_t>(v));
        h.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const std::uint64_t data = frames * channels * 4;
    tag("RIFF");
    // 36 is what follows this field ahead of the samples: 4 for "WAVE", 24 for the fmt chunk, 8
    // for the data chunk's header. 100 stereo frames give data = 800 and 836 here.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(3);  // IEEE float
    u16(channels);
    u32(rate);
    u32(static_cast<std::uint64_t>(rate) * channels * 4);
    u16(channels * 4u);
    u16(32);
    tag("data");
    u32(data);
    return h;
}

}  // namespace lib
