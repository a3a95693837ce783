// Decoding a one-hour recording to 16 kHz mono samples through the program's
// decoder against the identical ffmpeg command line, at the same niceness,
// whose output a bare loop reads and drops: the cost of keeping the samples.
// The two take turns, each going first in every other run. A program to run by
// hand, not a test:
//
//     build/<flavour>/velmora_decode_bench [seconds] [runs]
//
// The recording (stereo MP3 at 44.1 kHz, a sine and noise) is made once in
// a temporary folder with the system's ffmpeg and removed at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/decode.h"
#include "ffmpeg/locate.h"
#include "bench_support.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run(const fs::path& program, const std::vector<std::string>& args) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = args;
    launch.below_normal = true;  // as the decoder runs it
    auto child = platform::spawn_child(launch);
    if (!child) return false;
    const auto status = platform::wait_child(child->pid);
    return status && status->success();
}

// The decoder's own command, its output read into one buffer and dropped.
bool run_bare(const fs::path& program, const fs::path& media) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = ffmpeg::decode_args(media);
    launch.below_normal = true;
    launch.out = platform::ChildOutput::Pipe;
    launch.out_pipe_bytes = 1 << 20;
    auto child = platform::spawn_child(launch);
    if (!child || !child->out) return false;
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const auto got = platform::read_some(child->out, buffer.data(), buffer.size());
        if (!got || *got == 0) break;
    }
    child->out.reset();
    const auto status = platform::wait_child(child->pid);
    return status && status->success();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // A zero length would have ffmpeg generate the test file without end.
    if (argc > 3 || seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: velmora_decode_bench [SECONDS [RUNS]]  (positive whole numbers; 3600 and 3)\n");
        return 2;
    }
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) {
        std::fprintf(stderr, "%s\n", ffmpeg.error().c_str());
        return 1;
    }
    char tmpl[] = "/tmp/velmora-decode-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path media = dir / "hour.mp3";
    std::printf("making %d s of stereo MP3 with %s…\n", seconds, ffmpeg->c_str());
    const auto made = Clock::now();
    if (!run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
                       "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=" + std::to_string(seconds),
                       "-filter_complex", "[0:a][1:a]amerge=inputs=2", "-c:a", "libmp3lame", "-b:a", "128k",
                       ffmpeg::file_arg(media)})) {
        std::fprintf(stderr, "could not make the recording\n");
        return 1;
    }
    std::printf("made in %.1f s (%.1f MB)\n", seconds_since(made), double(fs::file_size(media)) / 1e6);

    std::vector<double> bare_times, our_times, ratios;
    std::size_t samples = 0;
    for (int i = 0; i < runs; ++i) {
        double bare = 0, ours = 0;
        const auto time_bare = [&] {
            const auto t0 = Clock::now();
            const bool ok = run_bare(*ffmpeg, media);
            bare = seconds_since(t0);
            return ok;
        };
        const auto time_ours = [&] {
            const auto t0 = Clock::now();
            std::atomic<bool> cancel{false};
            const auto decoded = ffmpeg::decode_pcm16k(media, cancel);
            ours = seconds_since(t0);
            if (!decoded)
                std::fprintf(stderr, "decode failed: %s\n", decoded.error().text().c_str());
            else
                samples = decoded->size();
            return decoded.ok();
        };
        const bool ok = i % 2 ? time_ours() && time_bare() : time_bare() && time_ours();
        if (!ok) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        std::printf("run %d: bare %.2f s, decode_pcm16k %.2f s (%.3fx)\n", i + 1, bare, ours, ours / bare);
        bare_times.push_back(bare);
        our_times.push_back(ours);
        ratios.push_back(ours / bare);
    }
    std::printf("samples: %zu (%.1f s at 16 kHz)\n", samples, double(samples) / 16000.0);
    std::printf("bare min %.2f s, median %.2f s; decode_pcm16k min %.2f s, median %.2f s\n",
                *std::min_element(bare_times.begin(), bare_times.end()), bench::median(bare_times),
                *std::min_element(our_times.begin(), our_times.end()), bench::median(our_times));
    std::printf("ours/bare: min %.3f, median %.3f, ratio of minima %.3f (target within 1.05)\n",
                *std::min_element(ratios.begin(), ratios.end()), bench::median(ratios),
                *std::min_element(our_times.begin(), our_times.end()) /
                        *std::min_element(bare_times.begin(), bare_times.end()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
