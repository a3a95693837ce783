#include "screenrec/wav_reader.h"

#include <array>
#include <cstring>

namespace screenrec {
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

lib::Result<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path) {
    WavSampleReader reader;
    reader.buffer_.resize(kReadBuffer);
    reader.in_.rdbuf()->pubsetbuf(reader.buffer_.data(), static_cast<std::streamsize>(reader.buffer_.size()));
    reader.in_.open(path, std::ios::binary);
    if (!reader.in_) return lib::fail(std::string("файл не открылся"));
    std::array<unsigned char, 12> riff{};
    if (!reader.in_.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return lib::fail(std::string("не WAV"));
    bool have_format = false;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!reader.in_.read(reinterpret_cast<char*>(chunk.data()), chunk.size()))
            return lib::fail(std::string(have_format ? "нет блока data" : "нет блока fmt"));
        const std::uint32_t size = u32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) return lib::fail(std::string("нет блока fmt"));
            std::array<unsigned char, 16> fmt{};
            if (!reader.in_.read(reinterpret_cast<char*>(fmt.data()), fmt.size()))
                return lib::fail(std::string("нет блока fmt"));
            reader.format_ = u16(fmt.data());
            reader.bits_ = u16(fmt.data() + 14);
            have_format = true;
            reader.in_.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!have_format) return lib::fail(std::string("нет блока fmt"));
            const std::uint32_t width = reader.bits_ >= 8 ? reader.bits_ / 8 : 1;
            reader.count_ = size / width;
            return reader;
        } else {
            reader.in_.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
        }
    }
}

std::optional<std::int32_t> WavSampleReader::next() {
    if (at_end()) return std::nullopt;
    ++read_;
    if (format_ == 1 && bits_ == 16) {
        unsigned char b[2];
        if (!in_.read(reinterpret_cast<char*>(b), 2)) return std::nullopt;
        return static_cast<std::int16_t>(u16(b));
    }
    if (format_ == 1 && bits_ == 8) {
        const int c = in_.get();
        if (c == std::char_traits<char>::eof()) return std::nullopt;
        return c - 128;
    }
    // Other formats: the sample is skipped unread.
    in_.seekg(bits_ >= 8 ? bits_ / 8 : 1, std::ios::cur);
    return std::nullopt;
}

std::optional<std::uint64_t> wav_sample_count(const std::filesystem::path& path) {
    auto reader = WavSampleReader::open(path);
    if (!reader) return std::nullopt;
    return reader->count();
}

}  // namespace screenrec
