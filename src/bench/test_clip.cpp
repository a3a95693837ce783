/*
 * Embeds a WAV file in the binary and serves it as raw bytes or decoded samples. The assembler
 * block places the file between two labels, test_clip_wav spans them, and decode_test_clip parses
 * that span for the cached copy.
 */
#include "bench/test_clip.h"

#include "lib/panic.h"
#include "lib/wav.h"

// The recording is assembled into the program's read-only data; the build
// passes its path (tools/bench/make_test_clip.sh makes it).
#ifndef VELMORA_BENCH_CLIP
#error "VELMORA_BENCH_CLIP must name the benchmark's WAV file"
#endif

// The macro is pasted between string literals, so it must itself expand to a quoted path. The
// closing .popsection returns the assembler to its earlier section.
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
// Labels the first byte after the file, so the end minus the beginning is its size.
extern const std::uint8_t velmora_bench_clip_end[] __attribute__((visibility("hidden")));
}

namespace bench {

std::span<const std::uint8_t> test_clip_wav() {
    return {velmora_bench_clip_begin, static_cast<std::size_t>(velmora_bench_clip_end - velmora_bench_clip_begin)};
}

std::vector<float> decode_test_clip() {
    auto samples = lib::read_wav16(test_clip_wav());
    if (!samples) lib::panic("вшитый отрезок для теста повреждён");
    return std::move(samples).value();
}

const std::vector<float>& test_samples() {
    static const std::vector<float> samples = decode_test_clip();
    return samples;
}

}  // namespace bench
