#pragma once
// The 16 kHz mono 16-bit WAV files of a recording: the two work tracks the
// capture writes while it runs and the mix made of them. The header's two
// lengths are brought up to date at checkpoints; after a crash the samples
// written since the last one are still there for recovery to read.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace calls {

inline constexpr std::uint32_t kWorkRate = 16000;

// The one rule for float samples: clamp to -1..1, times 32767, cut toward zero.
std::int16_t to_pcm16(float sample);

class WorkWav {
public:
    // Creates (or truncates) the file and writes a header for no samples.
    // Error: "не создать <path>: <system text>".
    static lib::Result<WorkWav> create(const std::filesystem::path& path);

    WorkWav(WorkWav&& other) noexcept;
    WorkWav& operator=(WorkWav&& other) noexcept;
    WorkWav(const WorkWav&) = delete;
    WorkWav& operator=(const WorkWav&) = delete;
    // Closes without finishing: the header keeps its last written lengths.
    ~WorkWav();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t samples() const { return samples_; }

    lib::Status write(std::span<const float> samples);
    lib::Status write_pcm(std::span<const std::int16_t> samples);
    // Flushes the buffer and rewrites the header for the samples so far.
    lib::Status checkpoint();
    // The final header; the file is closed afterwards.
    lib::Status finish();

private:
    WorkWav(int fd, std::filesystem::path path);
    lib::Status flush();
    lib::Status fail_with(int err);

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t samples_ = 0;
};

// The header of a PCM WAV file of `samples` 16-bit samples at 16 kHz mono.
std::vector<std::uint8_t> wav_header(std::uint64_t samples);

}  // namespace calls
