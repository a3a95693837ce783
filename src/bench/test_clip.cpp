#include "bench/test_clip.h"

#include <cstring>
#include <string_view>

#include "lib/panic.h"

// The recording is assembled into the program's read-only data; the build
// passes its path (tools/bench/make_test_clip.sh makes it).
#ifndef VELMORA_BENCH_CLIP
#error "VELMORA_BENCH_CLIP must name the benchmark's WAV file"
#endif

__asm__(".pushsection .rodata.velmora_bench_clip,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl velmora_bench_clip_begin\n"
        ".hidden velmora_bench_clip_begin\n"
        "velmora_bench_clip_begin:\n"
        ".incbin \"" VELMORA_BENCH_CLIP
        "\"\n"
        ".globl velmora_bench_clip_end\n"
        ".hidden velmora_bench_clip_end\n"
        "velmora_bench_clip_end:\n"
        ".popsection\n");

extern "C" {
extern const std::uint8_t velmora_bench_clip_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_bench_clip_end[] __attribute__((visibility("hidden")));
}

namespace bench {
namespace {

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

std::span<const std::uint8_t> test_clip_wav() {
    return {velmora_bench_clip_begin, static_cast<std::size_t>(velmora_bench_clip_end - velmora_bench_clip_begin)};
}

lib::Result<std::vector<float>> read_wav16(std::span<const std::uint8_t> wav) {
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return lib::fail("не RIFF WAVE");
    bool have_format = false;
    // Chunks follow each other from byte 12, each padded to an even length.
    std::uint64_t at = 12;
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
            std::vector<float> samples(size / 2, 0.0f);
            for (std::size_t i = 0; i < samples.size() && body + 2 * i + 2 <= wav.size(); ++i) {
                const auto s = static_cast<std::int16_t>(u16_at(wav, body + 2 * i));
                samples[i] = static_cast<float>(s) / 32768.0f;
            }
            return samples;
        }
        at = body + size + (size & 1u);
    }
    return lib::fail("нет блока data");
}

std::vector<float> decode_test_clip() {
    auto samples = read_wav16(test_clip_wav());
    if (!samples) lib::panic("вшитый отрезок для теста повреждён");
    return std::move(samples).value();
}

const std::vector<float>& test_samples() {
    static const std::vector<float> samples = decode_test_clip();
    return samples;
}

}  // namespace bench
