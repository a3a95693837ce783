#include "ffmpeg/decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "ffmpeg/locate.h"
#include "ffmpeg/pipe.h"
#include "platform/process.h"

namespace ffmpeg {

pipeline::Result<std::vector<float>> decode_pcm16k(const std::filesystem::path& path,
                                                   const std::atomic<bool>& cancel) {
    if (cancel.load()) return lib::fail(pipeline::cancelled());
    const auto ffmpeg = locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());

    platform::ChildSpec launch;
    launch.program = *ffmpeg;
    // A pipe is not seekable, so ffmpeg would flush after every packet (a
    // few hundred samples): one write and one wake-up of this reader each.
    // Its own 32 KiB buffering keeps decoding as fast as into a file.
    launch.args = {"-nostdin", "-v",    "error", "-i",  file_arg(path), "-vn", "-ac", "1", "-ar", "16000",
                 "-f",       "f32le", "-flush_packets", "0", "pipe:1"};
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
    std::vector<char> buffer(65536);
    unsigned char carry[4];
    std::size_t carried = 0;
    while (!cancel.load()) {
        const auto got = platform::read_some(child->out, buffer.data(), buffer.size());
        if (!got) return lib::fail(got.error());
        if (*got == 0) break;
        const char* data = buffer.data();
        std::size_t left = *got;
        if (carried > 0) {
            const std::size_t take = std::min(4 - carried, left);
            std::memcpy(carry + carried, data, take);
            carried += take;
            data += take;
            left -= take;
            if (carried == 4) {
                float s;
                std::memcpy(&s, carry, 4);
                samples.push_back(s);
                carried = 0;
            }
        }
        const std::size_t whole = left / 4;
        if (samples.size() + whole > samples.capacity()) {
            try {
                samples.reserve(std::max({samples.capacity() * 2, samples.size() + whole, std::size_t{4}}));
            } catch (const std::bad_alloc&) {
                return lib::fail(std::string("недостаточно памяти для декодирования аудио"));
            } catch (const std::length_error&) {
                return lib::fail(std::string("недостаточно памяти для декодирования аудио"));
            }
        }
        if (whole > 0) {
            const std::size_t first = samples.size();
            samples.resize(first + whole);
            std::memcpy(samples.data() + first, data, whole * 4);  // f32le on a little-endian machine
        }
        carried = left - whole * 4;
        std::memcpy(carry, data + whole * 4, carried);
    }
    if (cancel.load()) platform::kill_child(child->pid);

    child->out.reset();
    const auto status = platform::wait_child(child->pid);
    cleanup.waited = true;
    err_reader.join();
    if (!status) return lib::fail(status.error());

    if (cancel.load()) return lib::fail(pipeline::cancelled());
    if (!status->success()) {
        return lib::fail("ffmpeg упал (" + platform::describe(*status) + "): " +
                         first_chars(lossy_utf8(err_bytes), 400));
    }
    if (carried != 0) return lib::fail(std::string("ffmpeg вернул повреждённый f32le-поток"));
    return samples;
}

}  // namespace ffmpeg
