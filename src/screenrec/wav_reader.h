#pragma once
// Reading a PCM WAV file sample by sample, as many samples as its header
// counts (or, for a track a crash left behind, as its size holds), through a
// small buffer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/result.h"
#include "platform/own_file.h"

namespace screenrec {

// How many samples of a WAV file are read: those its header counts, or every
// whole frame written after the header (a work track whose header is only as
// new as its last checkpoint).
enum class WavLength { Header, OnDisk };

class WavSampleReader {
public:
    // Error: the file cannot be opened as a regular file (the reason said),
    // is not RIFF WAVE or has no "fmt " or "data" chunk.
    static lib::Result<WavSampleReader> open(const std::filesystem::path& path, WavLength length = WavLength::Header);

    // The next sample as a 16-bit value (8-bit samples as byte − 128); none at
    // the end of the counted samples or when the sample cannot be read (a
    // format other than 8- or 16-bit integer PCM, or a file cut short).
    std::optional<std::int32_t> next();
    bool at_end() const { return read_ >= count_; }
    std::uint64_t count() const { return count_; }

private:
    WavSampleReader() = default;
    // The next `bytes` of the samples into `out` (skipped when null); false
    // at the file's end.
    bool take(char* out, std::size_t bytes);
    platform::OwnFile file_;
    std::vector<char> buffer_;
    std::uint64_t at_ = 0;  // where the buffer's next fill starts
    std::size_t from_ = 0;  // the buffer's next unread byte
    std::size_t filled_ = 0;
    std::uint16_t format_ = 0;
    std::uint16_t bits_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t read_ = 0;
};

// The number of samples a WAV file's header counts (or its size holds); none
// for a file that is not a WAV.
std::optional<std::uint64_t> wav_sample_count(const std::filesystem::path& path, WavLength length = WavLength::Header);

}  // namespace screenrec
