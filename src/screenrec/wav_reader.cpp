#include "screenrec/wav_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/wav.h"
#include "storage/write_failure.h"

namespace screenrec {
namespace {

constexpr std::size_t kReadBuffer = 8192;
// Enough for the chunks our own and ffmpeg's files put before the samples.
constexpr std::size_t kHeadBytes = 65536;

// The samples of the whole frames between the header and the end of a file
// of `size` bytes.
std::uint64_t samples_on_disk(std::uint64_t size, const lib::WavLayout& layout) {
    if (size <= layout.data_at) return 0;
    const std::uint64_t frame = static_cast<std::uint64_t>(layout.channels) * (layout.bits / 8);
    return (size - layout.data_at) / frame * layout.channels;
}

}  // namespace

lib::Result<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path, WavLength length) {
    // A FIFO or a device at a track's name would hold a stream for good: the
    // track is opened as every own file is, and what was checked is read.
    auto opened = platform::open_own_file(path);
    if (!opened) return lib::fail("файл не открылся: " + storage::read_reason(opened.error()));
    WavSampleReader reader;
    reader.file_ = std::move(*opened);
    std::vector<std::uint8_t> head(kHeadBytes);
    const ssize_t got = ::pread(reader.file_.fd(), head.data(), head.size(), 0);
    if (got < 0) return lib::fail("файл не читается: " + storage::read_reason({errno, std::generic_category()}));
    head.resize(static_cast<std::size_t>(got));
    const auto layout = lib::read_wav_layout(head);
    if (!layout) return lib::fail(layout.error());
    reader.format_ = layout->format;
    reader.bits_ = layout->bits;
    reader.count_ = length == WavLength::OnDisk ? samples_on_disk(reader.file_.size(), *layout) : layout->samples;
    reader.at_ = layout->data_at;
    reader.buffer_.resize(kReadBuffer);
    return reader;
}

bool WavSampleReader::take(char* out, std::size_t bytes) {
    while (bytes > 0) {
        if (from_ == filled_) {
            ssize_t n;
            do n = ::pread(file_.fd(), buffer_.data(), buffer_.size(), static_cast<off_t>(at_));
            while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            at_ += static_cast<std::uint64_t>(n);
            from_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t step = std::min(bytes, filled_ - from_);
        if (out) out = std::copy_n(buffer_.data() + from_, step, out);
        from_ += step;
        bytes -= step;
    }
    return true;
}

std::optional<std::int32_t> WavSampleReader::next() {
    if (at_end()) return std::nullopt;
    ++read_;
    if (format_ == 1 && bits_ == 16) {
        unsigned char b[2];
        if (!take(reinterpret_cast<char*>(b), 2)) return std::nullopt;
        return static_cast<std::int16_t>(b[0] | b[1] << 8);
    }
    if (format_ == 1 && bits_ == 8) {
        unsigned char c = 0;
        if (!take(reinterpret_cast<char*>(&c), 1)) return std::nullopt;
        return c - 128;
    }
    // Other formats: the sample is skipped unread.
    (void)take(nullptr, bits_ >= 8 ? bits_ / 8 : 1);
    return std::nullopt;
}

std::optional<std::uint64_t> wav_sample_count(const std::filesystem::path& path, WavLength length) {
    auto reader = WavSampleReader::open(path, length);
    if (!reader) return std::nullopt;
    return reader->count();
}

}  // namespace screenrec
