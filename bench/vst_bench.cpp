// What the plug-in host costs. A 10-minute stereo render through a "render"
// host child against the same plug-in driven in this process by the bare
// loader (load, start, blocks of 1024), in the same run; and the delay a
// "stream" child adds per 256-frame block (median and 99th percentile).
//
//   velmora_vst_bench [PLUGIN] [CLASS ID] [MINUTES] [BLOCKS]
//
// Defaults: ZamComp's VST2 build, 10 minutes, 2000 stream blocks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::vector<float> noise(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    std::uint32_t state = 1;
    for (auto& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    return samples;
}

double in_process(const std::string& plugin, const std::string& cid, const std::vector<float>& audio) {
    auto loaded = vst_host::load_vst2(plugin, cid);
    if (!loaded) {
        std::fprintf(stderr, "in-process load: %s\n", loaded.error().c_str());
        std::exit(1);
    }
    auto& p = **loaded;
    p.start(true);
    std::vector<float> l(1024), r(1024), ol(1024), orr(1024);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < audio.size() / 2; at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, audio.size() / 2 - at);
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = audio[(at + i) * 2];
            r[i] = audio[(at + i) * 2 + 1];
        }
        (void)p.process(l, r, ol, orr, static_cast<std::uint32_t>(n), true);
    }
    const double took = seconds_since(start);
    p.stop();
    return took;
}

double through_host(const std::string& plugin, const std::string& cid, const fs::path& input) {
    const auto output = fs::temp_directory_path() / "velmora-vst-bench.out.raw";
    const auto start = Clock::now();
    const auto run =
            vst_host::run_host({"render", plugin, cid, "-", input.string(), output.string()}, 3600, nullptr, {});
    const double took = seconds_since(start);
    fs::remove(output);
    if (!run || !run->ok) {
        std::fprintf(stderr, "host render failed: %s\n", run ? run->error.value_or("?").c_str() : run.error().c_str());
        std::exit(1);
    }
    return took;
}

void stream_latency(const std::string& plugin, const std::string& cid, int blocks) {
    platform::ChildSpec launch;
    launch.program = VELMORA_EXE;
    launch.args = {"--vst-host", "stream", plugin, cid, "-"};
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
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
    const std::string plugin = argc > 1 ? argv[1] : "/usr/lib/vst/ZamComp-vst.so";
    const std::string cid = argc > 2 ? argv[2] : "565354325A434D500000000000000000";
    const double minutes = argc > 3 ? std::atof(argv[3]) : 10.0;
    const int blocks = argc > 4 ? std::atoi(argv[4]) : 2000;
    platform::set_executable_path_for_tests(fs::path(VELMORA_EXE));

    const auto audio = noise(static_cast<std::size_t>(minutes * 60 * 48000));
    const auto input = fs::temp_directory_path() / "velmora-vst-bench.in.raw";
    std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    const double host = through_host(plugin, cid, input);
    const double bare = in_process(plugin, cid, audio);
    fs::remove(input);
    std::printf("render of %.1f min: host %.2f s, in-process %.2f s, ratio %.2f\n", minutes, host, bare, host / bare);
    stream_latency(plugin, cid, blocks);
    return 0;
}
