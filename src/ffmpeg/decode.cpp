#include "ffmpeg/decode.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/silence.h"
#include "logs/log.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "lib/text.h"

namespace ffmpeg {
namespace {

// What ffmpeg said on failure, as much as the log keeps of it.
constexpr std::size_t kLoggedErrorChars = 4000;

// Samples asked of the pipe per read (256 KiB).
constexpr std::size_t kReadSamples = std::size_t{1} << 16;
// How often a wait for output looks at the cancel flag and the silence.
constexpr auto kTick = std::chrono::milliseconds(250);

// Room reserved before decoding, from the file's size: about one sample per
// byte, which is right for common compressed audio and too much for
// uncompressed or video files. Only address space: pages never written cost
// no memory. Bounded to two hours of samples.
std::size_t expected_samples(const std::filesystem::path& path) {
    constexpr std::uintmax_t kAtLeast = 16000 * 60;
    constexpr std::uintmax_t kAtMost = 16000 * 3600 * 2;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const std::uintmax_t guess = ec ? kAtLeast : std::clamp<std::uintmax_t>(size + size / 8, kAtLeast, kAtMost);
    return static_cast<std::size_t>(guess) + kReadSamples + 1;
}

// Room for `count` samples, in huge pages where the system gives them: first
// touching a page is the main cost of filling a large buffer.
void reserve_samples(std::vector<float>& samples, std::size_t count) {
    try {
        samples.reserve(count);
    } catch (const std::exception&) {
        return;  // only a guess: the vector grows as the samples come
    }
    platform::prefer_huge_pages(samples.data(), samples.capacity() * sizeof(float));
}

}  // namespace

std::vector<std::string> decode_args(const std::filesystem::path& path) {
    // A pipe is not seekable, so ffmpeg would flush after every packet (a
    // few hundred samples): one write and one wake-up of this reader each.
    // Its own 32 KiB buffering keeps decoding as fast as into a file.
    return {"-nostdin", "-v",    "error", "-i",    file_arg(path),   "-vn", "-ac",   "1",
            "-ar",      "16000", "-f",    "f32le", "-flush_packets", "0",   "pipe:1"};
}

pipeline::Result<std::vector<float>> decode_pcm16k(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
    if (cancel.load()) return lib::fail(pipeline::cancelled());
    const auto ffmpeg = locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());

    platform::ChildSpec launch;
    launch.program = *ffmpeg;
    launch.args = decode_args(path);
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    launch.below_normal = true;
    launch.out_pipe_bytes = 1 << 20;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());

    std::string err_bytes;
    std::thread err_reader(
            [&err_bytes, pipe = std::move(child->err)]() mutable { err_bytes = drain_pipe(std::move(pipe)); });
    // On an early return the reader still needs joining: ending ffmpeg lets it
    // see the end of its stream.
    struct Cleanup {
        platform::Child& child;
        std::thread& reader;
        bool waited = false;
        ~Cleanup() {
            if (waited) return;
            child.out.reset();
            platform::kill_child(child.pid);
            (void)platform::wait_child(child.pid);
            if (reader.joinable()) reader.join();
        }
    } cleanup{*child, err_reader};

    if (!child->out) return lib::fail(std::string("нет stdout у ffmpeg"));

    std::vector<float> samples;
    reserve_samples(samples, expected_samples(path));
    // Read straight into the samples: no bounce buffer, and with the guess
    // above no reallocation copies what was already read. The last float may
    // arrive split across two reads; its bytes simply wait at the tail.
    std::size_t bytes = 0;
    bool silent = false;
    auto last_output = std::chrono::steady_clock::now();
    while (!cancel.load()) {
        if (!wait_readable(child->out, kTick)) {
            silent = std::chrono::steady_clock::now() - last_output >= silence_limit();
            if (silent) break;
            continue;
        }
        const std::size_t want = bytes / sizeof(float) + kReadSamples + 1;
        if (samples.size() < want) {
            try {
                if (want > samples.capacity()) reserve_samples(samples, std::max(samples.capacity() * 2, want));
                samples.resize(want);
            } catch (const std::bad_alloc&) {
                return lib::fail(std::string("недостаточно памяти для декодирования аудио"));
            } catch (const std::length_error&) {
                return lib::fail(std::string("недостаточно памяти для декодирования аудио"));
            }
        }
        char* tail = reinterpret_cast<char*>(samples.data()) + bytes;  // f32le on a little-endian machine
        const auto got = platform::read_some(child->out, tail, samples.size() * sizeof(float) - bytes);
        if (!got) return lib::fail(got.error());
        if (*got == 0) break;
        bytes += *got;
        last_output = std::chrono::steady_clock::now();
    }
    const std::size_t carried = bytes % sizeof(float);
    samples.resize(bytes / sizeof(float));
    if (cancel.load() || silent) platform::kill_child(child->pid);

    child->out.reset();
    const auto status = platform::wait_child(child->pid);
    cleanup.waited = true;
    err_reader.join();
    if (!status) return lib::fail(status.error());

    if (cancel.load()) return lib::fail(pipeline::cancelled());
    if (silent) return lib::fail(silence_error());
    if (!status->success()) {
        logs::warn("ffmpeg не прочитал " + path.string() + " (" + platform::describe(*status) +
                   "): " + text::first_chars(lossy_utf8(err_bytes), kLoggedErrorChars));
        // With the picture left out ("-vn") a file without sound leaves ffmpeg nothing to write.
        if (err_bytes.find("does not contain any stream") != std::string::npos)
            return lib::fail(std::string(kNoSoundMedia));
        return lib::fail(std::string(kUnreadableMedia));
    }
    if (carried != 0) return lib::fail(std::string("ffmpeg вернул повреждённый f32le-поток"));
    return samples;
}

}  // namespace ffmpeg
