// Decoding a one-hour recording to 16 kHz mono samples through the program's
// decoder against the same ffmpeg command writing to /dev/null: the cost of
// reading the samples into memory. A program to run by hand, not a test:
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
                       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-f", "lavfi",
                       "-i", "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=" + std::to_string(seconds),
                       "-filter_complex", "[0:a][1:a]amerge=inputs=2", "-c:a", "libmp3lame", "-b:a", "128k",
                       ffmpeg::file_arg(media)})) {
        std::fprintf(stderr, "could not make the recording\n");
        return 1;
    }
    std::printf("made in %.1f s (%.1f MB)\n", seconds_since(made), double(fs::file_size(media)) / 1e6);

    double best_bare = 1e18, best_ours = 1e18;
    std::size_t samples = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        if (!run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", ffmpeg::file_arg(media), "-vn", "-ac", "1", "-ar",
                           "16000", "-f", "f32le", "/dev/null"})) {
            std::fprintf(stderr, "the bare command failed\n");
            return 1;
        }
        const double bare = seconds_since(t0);
        const auto t1 = Clock::now();
        std::atomic<bool> cancel{false};
        const auto decoded = ffmpeg::decode_pcm16k(media, cancel);
        const double ours = seconds_since(t1);
        if (!decoded) {
            std::fprintf(stderr, "decode failed: %s\n", decoded.error().text().c_str());
            return 1;
        }
        samples = decoded->size();
        std::printf("run %d: ffmpeg to /dev/null %.2f s, decode_pcm16k %.2f s (%.3fx)\n", i + 1, bare, ours,
                    ours / bare);
        best_bare = std::min(best_bare, bare);
        best_ours = std::min(best_ours, ours);
    }
    std::printf("samples: %zu (%.1f s at 16 kHz)\n", samples, double(samples) / 16000.0);
    std::printf("best: ffmpeg to /dev/null %.2f s, decode_pcm16k %.2f s, ratio %.3fx (target within 1.05x)\n",
                best_bare, best_ours, best_ours / best_bare);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
