#include "screenrec/wav_reader.h"

#include <unistd.h>

#include "lib/wav.h"
#include "storage/fsutil.h"

namespace screenrec {
namespace {

constexpr std::size_t kReadBuffer = 8192;
// Enough for the chunks our own and ffmpeg's files put before the samples.
constexpr std::size_t kHeadBytes = 65536;

// The samples of the whole frames between the header and the end of the file.
std::uint64_t samples_on_disk(const std::filesystem::path& path, const lib::WavLayout& layout) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size <= layout.data_at) return 0;
    const std::uint64_t frame = static_cast<std::uint64_t>(layout.channels) * (layout.bits / 8);
    return (size - layout.data_at) / frame * layout.channels;
}

}  // namespace

lib::Result<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path, WavLength length) {
    WavSampleReader reader;
    reader.buffer_.resize(kReadBuffer);
    reader.in_.rdbuf()->pubsetbuf(reader.buffer_.data(), static_cast<std::streamsize>(reader.buffer_.size()));
    // A FIFO or a device at a track's name would hold the stream's open for
    // good: the file is looked at as every own file is before it is streamed.
    const auto checked = fsutil::open_work_file(path);
    if (!checked) return lib::fail(std::string("файл не открылся"));
    ::close(*checked);
    reader.in_.open(path, std::ios::binary);
    if (!reader.in_) return lib::fail(std::string("файл не открылся"));
    std::vector<std::uint8_t> head(kHeadBytes);
    reader.in_.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(reader.in_.gcount()));
    const auto layout = lib::read_wav_layout(head);
    if (!layout) return lib::fail(layout.error());
    reader.format_ = layout->format;
    reader.bits_ = layout->bits;
    reader.count_ = length == WavLength::OnDisk ? samples_on_disk(path, *layout) : layout->samples;
    reader.in_.clear();
    reader.in_.seekg(static_cast<std::streamoff>(layout->data_at));
    return reader;
}

std::optional<std::int32_t> WavSampleReader::next() {
    if (at_end()) return std::nullopt;
    ++read_;
    if (format_ == 1 && bits_ == 16) {
        unsigned char b[2];
        if (!in_.read(reinterpret_cast<char*>(b), 2)) return std::nullopt;
        return static_cast<std::int16_t>(b[0] | b[1] << 8);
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

std::optional<std::uint64_t> wav_sample_count(const std::filesystem::path& path, WavLength length) {
    auto reader = WavSampleReader::open(path, length);
    if (!reader) return std::nullopt;
    return reader->count();
}

}  // namespace screenrec
