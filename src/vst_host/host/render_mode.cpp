/*
 * Renders a file of interleaved stereo floats through a plug-in into another file of the same
 * number of frames. Blocks are read, split into channels, processed and joined again, while the
 * plug-in's delay is cut from the front of the output. Once the input runs out, silence is fed
 * until the delayed tail has come through. Progress and completion are reported as protocol lines.
 */
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "vst_host/host/modes.h"
#include "vst_host/host/protocol.h"
#include "vst_host/host/state_files.h"

namespace vst_host {
namespace {

constexpr std::size_t kFileBuffer = 0x100000;
constexpr auto kProgressEvery = std::chrono::milliseconds(400);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Has to be called right after the failing call, before anything else can change errno.
std::string errno_text() { return os_error_text(std::error_code(errno, std::generic_category())); }

}  // namespace

std::size_t interleave(const float* left, const float* right, std::size_t from, std::size_t to, float* out) {
    // Infinities and NaN become silence, so one bad sample doesn't reach the output.
    const auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    for (std::size_t i = from; i < to; ++i) {
        *out++ = finite(left[i]);
        *out++ = finite(right[i]);
    }
    // A frame is two 4-byte floats, so 8 bytes.
    return (to - from) * 8;
}

lib::Status render_mode(PluginInstance& plugin, const std::filesystem::path& input,
                        const std::filesystem::path& output) {
    const std::string read_error = "Звук для плагина не читается: ";
    const std::string write_error = "Звук после плагина не пишется: ";
    std::error_code ec;
    const auto size = std::filesystem::file_size(input, ec);
    if (ec) return lib::fail(read_error + os_error_text(ec));
    // A trailing part of a frame is dropped: 8003 bytes give 1000 frames. An empty input gives 0,
    // so the loop and its division by total are never reached.
    const std::uint64_t total = size / 8;
    File in(std::fopen(input.c_str(), "rb"));
    if (!in) return lib::fail(read_error + errno_text());
    File out(std::fopen(output.c_str(), "wb"));
    if (!out) return lib::fail(write_error + errno_text());
    std::vector<char> in_buffer(kFileBuffer), out_buffer(kFileBuffer);
    std::setvbuf(in.get(), in_buffer.data(), _IOFBF, kFileBuffer);
    std::setvbuf(out.get(), out_buffer.data(), _IOFBF, kFileBuffer);

    std::vector<char> block(kMaxBlock * 8);
    std::vector<float> in_l(kMaxBlock), in_r(kMaxBlock), out_l(kMaxBlock), out_r(kMaxBlock);
    std::vector<float> frames(kMaxBlock * 2);
    std::uint64_t read = 0, written = 0;
    std::uint64_t skip = plugin.latency();
    auto last_progress = std::chrono::steady_clock::now();
    // Counts frames written, not read, because the output lags behind the input by the latency.
    while (written < total) {
        std::size_t count = 0;
        if (read < total) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(total - read, kMaxBlock));
            const std::size_t got = std::fread(block.data(), 1, want * 8, in.get());
            // A short read without an error, as from a file that has shrunk, is accepted; silence
            // makes up the missing frames.
            if (got < want * 8 && std::ferror(in.get())) return lib::fail(read_error + errno_text());
            count = got / 8;
        }
        for (std::size_t i = 0; i < kMaxBlock; ++i) {
            if (i < count) {
                std::memcpy(&in_l[i], &block[i * 8], 4);
                std::memcpy(&in_r[i], &block[i * 8 + 4], 4);
            } else {
                // Clears what the previous block left behind, since the whole buffers are handed
                // to the plug-in.
                in_l[i] = in_r[i] = 0.0f;
            }
        }
        const std::size_t n = count > 0 ? count : kMaxBlock;
        if (auto done = plugin.process(in_l, in_r, out_l, out_r, static_cast<std::uint32_t>(n), true); !done) {
            return done;
        }
        read += count;
        const std::uint64_t s = std::min<std::uint64_t>(n, skip);
        skip -= s;
        // With 2000 frames and a latency of 100, the first block skips 100 and writes 924, the
        // second writes 976, and a silent third one writes the last 100. A latency above one
        // block, say 1500, makes the first block skip all its 1024 frames and write none.
        const std::uint64_t end = std::min<std::uint64_t>(total - written + s, n);
        const std::size_t bytes = interleave(out_l.data(), out_r.data(), s, end, frames.data());
        if (std::fwrite(frames.data(), 1, bytes, out.get()) != bytes) {
            return lib::fail(write_error + errno_text());
        }
        written += end - s;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_progress > kProgressEvery) {
            char line[48];
            std::snprintf(line, sizeof line, "vl-progress: %.4f",
                          static_cast<double>(written) / static_cast<double>(total));
            print_line(line);
            last_progress = now;
        }
    }
    // Buffered data may fail to reach the disk only now, so flush and close are both checked
    // before completion is reported.
    if (std::fflush(out.get()) != 0) return lib::fail(write_error + errno_text());
    // Releasing the pointer first keeps its deleter from closing the file a second time.
    if (std::fclose(out.release()) != 0) return lib::fail(write_error + errno_text());
    print_line("vl-done");
    plugin.stop();
    return {};
}

}  // namespace vst_host
