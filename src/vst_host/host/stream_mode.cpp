/*
 * Runs live audio from standard input through the plug-in to the protocol output, as interleaved
 * stereo 32-bit floats, 8 bytes a frame. The plug-in's latency is hidden: that many frames are
 * dropped at the start, and as many frames of silence are fed in after the input ends. With a
 * latency of 100, an input of 1000 frames makes 1100 processed and 1000 written.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vst_host/host/modes.h"
#include "vst_host/host/protocol.h"

namespace vst_host {
namespace {

// One read of standard input; 0 at the end or on any error.
std::size_t read_input(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace

lib::Status stream_mode(PluginInstance& plugin) {
    std::vector<char> block(kMaxBlock * 8);
    std::vector<float> in_l(kMaxBlock), in_r(kMaxBlock), out_l(kMaxBlock), out_r(kMaxBlock);
    std::vector<float> frames(kMaxBlock * 2);
    std::uint32_t skip = plugin.latency();
    std::uint32_t tail = skip;
    bool ended = false;
    for (;;) {
        std::size_t n = 0;
        if (!ended) {
            std::size_t count = read_input(block.data(), block.size());
            // A pipe may split a frame, so the rest of it is awaited: 13 bytes ask for 3 more. If
            // the input ends there, the incomplete frame is dropped and count becomes 8. The
            // top-up stays inside the block because its size is a multiple of 8.
            while (count % 8 != 0) {
                const std::size_t more = read_input(block.data() + count, 8 - count % 8);
                if (more == 0) {
                    count -= count % 8;
                    break;
                }
                count += more;
            }
            n = count / 8;
            if (n == 0) ended = true;
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(&in_l[i], &block[i * 8], 4);
                std::memcpy(&in_r[i], &block[i * 8 + 4], 4);
            }
        }
        if (ended) {
            if (tail == 0) break;
            n = std::min(tail, kMaxBlock);
            tail -= static_cast<std::uint32_t>(n);
            std::fill_n(in_l.begin(), n, 0.0f);
            std::fill_n(in_r.begin(), n, 0.0f);
        }
        if (auto done = plugin.process(in_l, in_r, out_l, out_r, static_cast<std::uint32_t>(n), false); !done) {
            return done;
        }
        // Latency may span several blocks: 700 frames to skip with 512-frame blocks drop 512, then
        // 188.
        const std::uint32_t s = std::min<std::uint32_t>(static_cast<std::uint32_t>(n), skip);
        skip -= s;
        const std::size_t bytes = interleave(out_l.data(), out_r.data(), s, n, frames.data());
        // A failed write ends the loop as a normal finish, so the plug-in is still stopped.
        if (!write_protocol(reinterpret_cast<const char*>(frames.data()), bytes)) break;
    }
    plugin.stop();
    return {};
}

}  // namespace vst_host
