/*
 * Writes 16 kHz mono WAV files through a small buffer. create puts down a header for zero samples,
 * the write methods append behind it, and checkpoint flushes the buffer before rewriting the
 * header in place, so the lengths cover only samples already handed to the system. finish is a
 * last checkpoint followed by the close, after which writes are refused.
 */
#include "calls/work_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "storage/write_failure.h"

namespace calls {
namespace {

// 4096 samples, or 0.256 s of sound, between writes to the file.
constexpr std::size_t kBufferBytes = 8192;
// The RIFF length is 36 + data in 32 bits, so this is the largest data length that does not wrap
// it.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// WAV numbers are little-endian; shifting gives that order on any machine. 16000 (0x3E80) becomes
// 80 3E 00 00.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::string system_text(int err) { return storage::write_reason(std::error_code(err, std::generic_category())); }

// write may take only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped. err is set only when false is returned.
bool write_fully(int fd, const std::uint8_t* data, std::size_t size, int& err) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::int16_t to_pcm16(float sample) {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it
    // becomes silence here.
    if (std::isnan(sample)) return 0;
    // 0.5 gives 16383.5 and is cut to 16383; -1 gives -32767, so -32768 does not occur.
    const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Ten seconds are 160000 samples: the data length is 320000 and the RIFF length 320036. Longer
// files than the format can express get the capped length.
std::vector<std::uint8_t> wav_header(std::uint64_t samples) {
    const auto data = static_cast<std::uint32_t>(std::min(samples * 2, kMaxDataBytes));
    std::vector<std::uint8_t> h(44);
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 1);
    put_u32(h.data() + 24, kWorkRate);
    put_u32(h.data() + 28, kWorkRate * 2);
    put_u16(h.data() + 32, 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

lib::Result<WorkWav> WorkWav::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return lib::fail("не создать " + path.string() + ": " + system_text(errno));
    // The object owns the descriptor from here, so a failed header write closes it on return.
    WorkWav wav(fd, path);
    const auto header = wav_header(0);
    int err = 0;
    if (!write_fully(fd, header.data(), header.size(), err))
        return lib::fail("не создать " + path.string() + ": " + system_text(err));
    return wav;
}

WorkWav::WorkWav(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kBufferBytes);
}

WorkWav::WorkWav(WorkWav&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      samples_(other.samples_) {}

WorkWav& WorkWav::operator=(WorkWav&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        samples_ = other.samples_;
    }
    return *this;
}

WorkWav::~WorkWav() {
    if (fd_ >= 0) ::close(fd_);
}

lib::Status WorkWav::fail_with(int err) { return lib::fail(system_text(err)); }

lib::Status WorkWav::write(std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), to_pcm16);
    return write_pcm(pcm);
}

lib::Status WorkWav::write_pcm(std::span<const std::int16_t> samples) {
    if (fd_ < 0) return lib::fail("файл уже закрыт");
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        buffer_.push_back(static_cast<std::uint8_t>(u));
        buffer_.push_back(static_cast<std::uint8_t>(u >> 8));
        // Counts samples still in the buffer too, so samples() can run ahead of the file between
        // flushes.
        ++samples_;
        if (buffer_.size() >= kBufferBytes)
            if (auto flushed = flush(); !flushed) return flushed;
    }
    return {};
}

lib::Status WorkWav::flush() {
    int err = 0;
    const bool ok = write_fully(fd_, buffer_.data(), buffer_.size(), err);
    buffer_.clear();
    if (!ok) return fail_with(err);
    return {};
}

lib::Status WorkWav::checkpoint() {
    if (fd_ < 0) return lib::fail("файл уже закрыт");
    if (auto flushed = flush(); !flushed) return flushed;
    // The samples on disk are those the header may count.
    const auto header = wav_header(samples_);
    // pwrite leaves the file position alone, so the next flush still appends after the last
    // sample.
    if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return fail_with(errno);
    return {};
}

lib::Status WorkWav::finish() {
    auto done = checkpoint();
    // The descriptor is cleared before the result of close is known, so it is never closed twice.
    // An error from the checkpoint is returned in preference to one from close.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && done) return fail_with(errno);
    return done;
}

}  // namespace calls
