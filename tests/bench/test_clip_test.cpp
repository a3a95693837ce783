// The stored test recording and the reader that turns it into samples.
#include "bench/test_clip.h"
#include "lib/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Reads four bytes, lowest first: 00 A6 0E 00 gives 960000. The top byte is made unsigned before
// the shift, because from 0x80 on it would not fit a signed int. The length is not checked here.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string tag(std::span<const std::uint8_t> b, std::size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}

TEST(TestClip, IsThirtySecondsOfSixteenKilohertzMonoWithThePlainHeader) {
    const auto wav = bench::test_clip_wav();
    // 44 header bytes and 480000 samples of two bytes. The fixed offsets below depend on this
    // size.
    ASSERT_EQ(wav.size(), 960044u);
    EXPECT_EQ(tag(wav, 0), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and length: 960044 - 8.
    EXPECT_EQ(u32(wav, 4), 960036u);
    EXPECT_EQ(tag(wav, 8), "WAVE");
    EXPECT_EQ(tag(wav, 12), "fmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1u);
    EXPECT_EQ(u16(wav, 22), 1u);
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(u16(wav, 32), 2u);
    EXPECT_EQ(u16(wav, 34), 16u);
    EXPECT_EQ(tag(wav, 36), "data");
    EXPECT_EQ(u32(wav, 40), 960000u);
}

TEST(TestClip, DecodesOnceToScaledSamplesWithSoundInEverySecond) {
    const auto& samples = bench::test_samples();
    ASSERT_EQ(samples.size(), 480000u);
    // The same address on a second call shows that the samples are kept and not decoded again.
    EXPECT_EQ(&samples, &bench::test_samples());
    const auto wav = bench::test_clip_wav();
    // Sample i starts at byte 44 + 2i, so the last one, 479999, covers the final two bytes of the
    // file. Dividing by 32768 is exact in a float, hence the plain comparison.
    for (std::size_t i : {0u, 1234u, 240000u, 479999u})
        EXPECT_EQ(samples[i], static_cast<std::int16_t>(u16(wav, 44 + 2 * i)) / 32768.0f);
    // Looks for the loudest sample of each second, so a silent stretch cannot hide behind a loud
    // one elsewhere.
    for (std::size_t second = 0; second < 30; ++second) {
        float peak = 0;
        for (std::size_t i = second * 16000; i < (second + 1) * 16000; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        EXPECT_GT(peak, 0.05f) << "second " << second;
    }
}

// The announced byte count is separate from the data, so a file can promise more than it holds.
std::vector<std::uint8_t> wav_bytes(std::uint16_t format, std::uint16_t bits, const std::vector<std::int16_t>& data,
                                    std::uint32_t announced, bool list_chunk = false) {
    std::vector<std::uint8_t> out;
    auto put = [&](const void* p, std::size_t n) {
        out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    };
    auto put32 = [&](std::uint32_t v) { put(&v, 4); };
    auto put16 = [&](std::uint16_t v) { put(&v, 2); };
    put("RIFF", 4);
    // The RIFF size stays zero, so the files accepted below show that the reader does not depend
    // on it.
    put32(0);
    put("WAVE", 4);
    put("fmt ", 4);
    put32(16);
    put16(format);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(bits);
    if (list_chunk) {
        put("LIST", 4);
        put32(3);
        put("abc\0", 4);  // odd size, one pad byte
    }
    put("data", 4);
    put32(announced);
    put(data.data(), data.size() * 2);
    return out;
}

TEST(WavReader, ReadsWhatTheDataChunkAnnounces) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> wav;
        std::vector<float> samples;
    };
    // In the last case 6 announced bytes mean three samples; one is present and the other two read
    // as silence.
    const std::vector<Case> cases = {
            {"plain", wav_bytes(1, 16, {0, 16384, -32768, 32767}, 8), {0.0f, 0.5f, -1.0f, 32767 / 32768.0f}},
            {"a chunk before the data", wav_bytes(1, 16, {-16384}, 2, true), {-0.5f}},
            {"samples missing at the end", wav_bytes(1, 16, {8192}, 6), {0.25f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = lib::read_wav16(c.wav);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.samples);
    }
}

TEST(WavReader, RejectsOtherFiles) {
    auto not_riff = wav_bytes(1, 16, {1}, 2);
    std::memcpy(not_riff.data(), "RIFX", 4);
    auto no_data = wav_bytes(1, 16, {}, 0);
    // Cuts off the "data" tag and its length, eight bytes, so the file ends after the format
    // chunk.
    no_data.resize(no_data.size() - 8);
    for (const auto& wav : {not_riff, wav_bytes(3, 32, {1, 2}, 4), wav_bytes(1, 8, {1}, 2), no_data,
                            std::vector<std::uint8_t>{'R', 'I', 'F'}})
        EXPECT_FALSE(lib::read_wav16(wav));
}

}  // namespace
