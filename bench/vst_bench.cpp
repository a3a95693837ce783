// What the plug-in host costs. A 10-minute stereo render through a "render"
// host child against the same plug-in driven in this process by the bare
// loader (load, start, blocks of 1024, stop) on the same input and output
// files: both sides read and write the same bytes, so the ratio is what the
// child and its loop add. The sides run in pairs, each pair in the other
// order than the one before, so neither always finds the files cached; the
// outputs are compared. Then the delay a "stream" child adds per 256-frame
// block (median and 99th percentile).
//
//   velmora_vst_bench [PLUGIN] [CLASS ID] [MINUTES] [BLOCKS] [PAIRS]
//
// Defaults: ZamComp's VST2 build, 10 minutes, 2000 stream blocks, 5 pairs.
// The host children are the shipped ones: the host executable beside the program.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_paths.h"
#include "vst_host/launcher.h"
#include "vst_host/vst2/vst2_plugin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds of this process (who == RUSAGE_SELF) or of its reaped children.
double cpu_of(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Wall and CPU seconds of one side.
struct Took {
    double wall = 0, cpu = 0;
};

std::vector<float> noise(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    std::uint32_t state = 1;
    for (auto& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return samples;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The reference: the same plug-in loaded, started and stopped in this process,
// the same file read and written through 1 MiB buffers in blocks of 1024
// frames: the least any render of that file must do. The host pays on top
// its process start, its loading and its protocol.
Took in_process(const std::string& plugin, const std::string& cid, const fs::path& input, const fs::path& output) {
    const double cpu0 = cpu_of(RUSAGE_SELF);
    const auto start = Clock::now();
    auto loaded = vst_host::load_vst2(plugin, cid);
    if (!loaded) {
        std::fprintf(stderr, "in-process load: %s\n", loaded.error().c_str());
        std::exit(1);
    }
    auto& p = **loaded;
    p.start(true);
    File in(std::fopen(input.c_str(), "rb")), out(std::fopen(output.c_str(), "wb"));
    if (!in || !out) {
        std::fprintf(stderr, "in-process files: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::vector<char> in_buffer(0x100000), out_buffer(0x100000);
    std::setvbuf(in.get(), in_buffer.data(), _IOFBF, in_buffer.size());
    std::setvbuf(out.get(), out_buffer.data(), _IOFBF, out_buffer.size());
    std::vector<float> frames(2048), l(1024), r(1024), ol(1024), orr(1024);
    while (const std::size_t n = std::fread(frames.data(), 8, 1024, in.get())) {
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = frames[i * 2];
            r[i] = frames[i * 2 + 1];
        }
        (void)p.process(l, r, ol, orr, static_cast<std::uint32_t>(n), true);
        for (std::size_t i = 0; i < n; ++i) {
            frames[i * 2] = std::isfinite(ol[i]) ? ol[i] : 0.0f;
            frames[i * 2 + 1] = std::isfinite(orr[i]) ? orr[i] : 0.0f;
        }
        std::fwrite(frames.data(), 8, n, out.get());
    }
    out.reset();
    p.stop();
    return {seconds_since(start), cpu_of(RUSAGE_SELF) - cpu0};
}

// The shipped path: a "render" host child, started, run and waited for.
Took through_host(const std::string& plugin, const std::string& cid, const fs::path& input, const fs::path& output) {
    const double cpu0 = cpu_of(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const auto run =
            vst_host::run_host({"render", plugin, cid, "-", input.string(), output.string()}, 3600, nullptr, {});
    const Took took{seconds_since(start), cpu_of(RUSAGE_CHILDREN) - cpu0};
    if (!run || !run->ok) {
        std::fprintf(stderr, "host render failed: %s\n", run ? run->error.value_or("?").c_str() : run.error().c_str());
        std::exit(1);
    }
    return took;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return fa.eof() && fb.eof();
}

void stream_latency(const std::string& plugin, const std::string& cid, int blocks) {
    auto launch = vst_host::host_command({"stream", plugin, cid, "-"});
    if (!launch) return (void)std::fprintf(stderr, "stream: %s\n", launch.error().c_str());
    launch->err = platform::ChildOutput::Null;
    auto child = platform::spawn_child(*launch);
    if (!child) return (void)std::fprintf(stderr, "stream: %s\n", child.error().c_str());
    const auto block = noise(256);
    std::string bytes(block.size() * 4, '\0');
    std::memcpy(bytes.data(), block.data(), bytes.size());
    std::vector<double> delays;
    char buffer[4096];
    for (int b = 0; b < blocks; ++b) {
        const auto start = Clock::now();
        if (!platform::write_all(child->in, bytes.data(), bytes.size())) break;
        std::size_t got = 0;
        while (got < bytes.size()) {
            auto n = platform::read_some(child->out, buffer, std::min(sizeof buffer, bytes.size() - got));
            if (!n || *n == 0) break;
            got += *n;
        }
        delays.push_back(seconds_since(start) * 1000.0);
    }
    child->in.reset();
    (void)platform::wait_child(child->pid);
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) return;
    std::printf("stream block of 256 frames: median %.3f ms, p99 %.3f ms (%zu blocks)\n", delays[delays.size() / 2],
                delays[std::min(delays.size() - 1, delays.size() * 99 / 100)], delays.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const std::string plugin = argc > 1 ? argv[1] : "/usr/lib/vst/ZamComp-vst.so";
    const std::string cid = argc > 2 ? argv[2] : "565354325A434D500000000000000000";
    const double minutes = argc > 3 ? std::atof(argv[3]) : 10.0;
    const int blocks = argc > 4 ? std::atoi(argv[4]) : 2000;
    const int pairs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    platform::set_executable_path_for_tests(fs::path(VELMORA_EXE));

    const auto audio = noise(static_cast<std::size_t>(minutes * 60 * 48000));
    const auto dir = fs::temp_directory_path();
    const auto input = dir / "velmora-vst-bench.in.raw";
    const auto host_out = dir / "velmora-vst-bench.host.raw", bare_out = dir / "velmora-vst-bench.bare.raw";
    std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    std::printf(
            "render of %.1f min, host child against the same plug-in and files in this process "
            "(reference: its processing plus the file I/O), %d pairs in alternating order\n",
            minutes, pairs);
    std::vector<double> walls, cpus;
    for (int i = 0; i < pairs; ++i) {
        Took host, bare;
        if (i % 2 == 0) {
            host = through_host(plugin, cid, input, host_out);
            bare = in_process(plugin, cid, input, bare_out);
        } else {
            bare = in_process(plugin, cid, input, bare_out);
            host = through_host(plugin, cid, input, host_out);
        }
        walls.push_back(host.wall / bare.wall);
        cpus.push_back(host.cpu / bare.cpu);
        std::printf(
                "pair %d: host %.2f s (CPU %.2f s), in-process %.2f s (CPU %.2f s), ratio %.2f (CPU %.2f), "
                "outputs %s\n",
                i + 1, host.wall, host.cpu, bare.wall, bare.cpu, walls.back(), cpus.back(),
                same_bytes(host_out, bare_out) ? "identical" : "DIFFER");
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("render ratio host / in-process (median of %d): wall %.2f, CPU %.2f (target at most 1.10)\n", pairs,
                walls[walls.size() / 2], cpus[cpus.size() / 2]);
    fs::remove(input);
    fs::remove(host_out);
    fs::remove(bare_out);
    stream_latency(plugin, cid, blocks);
    return 0;
}
