// The program's sound capture against PulseAudio's own recorder on a private
// server: how long a tone's onset takes to reach our sink next to `parec` on
// the same source, the CPU time of an hour of two-sided 16 kHz capture
// (microphone and computer sound) next to two `parec` doing the same, and the
// microphone filter chain's throughput next to a bare ffmpeg running the same
// graph file to file. Prints each figure and the ratios. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_capture_bench [rounds] [cpu-seconds]
//
// It starts its own sound server in a temporary folder and ends it at the end.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_in/capture.h"
#include "audio_in/levels.h"
#include "live_filters/graph.h"
#include "live_filters/live_chain.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr const char* kOutput = "bench_out";
constexpr const char* kMicFeed = "bench_mic_in";
constexpr const char* kMic = "bench_mic";

double cpu_seconds(const fs::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// CPU time of this process's threads whose names start with `prefix`, ended ones not counted.
double threads_cpu(const std::string& prefix) {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) total += cpu_seconds(task.path() / "stat");
    }
    return total;
}

platform::Child start(const std::vector<std::string>& argv, platform::ChildOutput out = platform::ChildOutput::Null) {
    platform::ChildSpec launch;
    launch.program = argv.front();
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.out = out;
    auto child = platform::spawn_child(launch);
    if (!child) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv.front().c_str(), child.error().c_str());
        std::exit(1);
    }
    return std::move(child).value();
}

void stop(const platform::Child& child) {
    platform::kill_child(child.pid);
    (void)platform::wait_child(child.pid);
}

bool server_answers() {
    auto probe = start({"/usr/bin/pactl", "list", "short", "sinks"});
    const auto status = platform::wait_child(probe.pid);
    return status && status->success();
}

// A private server: a null sink as the output, a microphone fed by another.
platform::Child start_server(const fs::path& dir) {
    fs::create_directories(dir / "config" / "pulse");
    std::ofstream(dir / "config" / "pulse" / "daemon.conf")
            << "default-sample-rate = " << kRate << "\nalternate-sample-rate = " << kRate << "\n";
    std::ofstream(dir / "server.pa") << "load-module module-null-sink sink_name=" << kOutput << " rate=" << kRate
                                     << " channels=1\nload-module module-null-sink sink_name=" << kMicFeed
                                     << " rate=" << kRate << "\nload-module module-remap-source source_name=" << kMic
                                     << " master=" << kMicFeed << ".monitor\nset-default-sink " << kOutput
                                     << "\nset-default-source " << kMic
                                     << "\nload-module module-native-protocol-unix auth-anonymous=1 socket="
                                     << (dir / "native").string() << "\n";
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    auto server = start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-F",
                         (dir / "server.pa").string()});
    for (int i = 0; i < 200 && !server_answers(); ++i) std::this_thread::sleep_for(50ms);
    if (!server_answers()) {
        std::fprintf(stderr, "the sound server did not start\n");
        std::exit(1);
    }
    return server;
}

fs::path write_tone(const fs::path& file, double seconds) {
    const auto frames = static_cast<std::uint32_t>(kRate * seconds);
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::sin(2 * M_PI * 440.0 * i / kRate) * 16000)));
    return file;
}

// `parec` on the output's monitor; the moment its first loud sample is read.
struct Parec {
    platform::Child child;
    std::atomic<std::int64_t> loud_at{0};
    std::thread reader;
};

void start_parec(Parec& p) {
    p.child = start({"/usr/bin/parec", std::string("--device=") + kOutput + ".monitor", "--raw", "--format=s16le",
                     "--rate=16000", "--channels=1", "--latency-msec=10"},
                    platform::ChildOutput::Pipe);
    p.reader = std::thread([&p] {
        std::vector<char> buffer(4096);
        while (true) {
            const auto got = platform::read_some(p.child.out, buffer.data(), buffer.size());
            if (!got || *got == 0) return;
            for (std::size_t i = 0; i + 1 < *got; i += 2) {
                std::int16_t s;
                std::memcpy(&s, buffer.data() + i, 2);
                if (std::abs(s) > 3200 && p.loud_at.load() == 0)
                    p.loud_at.store(Clock::now().time_since_epoch().count());
            }
        }
    });
}

double ms_since(Clock::time_point t0, std::int64_t at) {
    return std::chrono::duration<double, std::milli>(Clock::duration(at) - t0.time_since_epoch()).count();
}

// One round: both listeners on the output's monitor, a tone played, each one's delay to its first loud block.
std::pair<double, double> onset_round(const fs::path& tone) {
    std::atomic<std::int64_t> ours_at{0};
    auto capture = audio_in::start_capture({audio_in::SourceKind::System}, {16000, 1, false}, std::nullopt,
                                           [&](std::span<const float> block) {
                                               if (levels::chunk_peak(block) > 0.1f && ours_at.load() == 0)
                                                   ours_at.store(Clock::now().time_since_epoch().count());
                                           });
    if (!capture) {
        std::fprintf(stderr, "capture: %s\n", capture.error().c_str());
        std::exit(1);
    }
    Parec parec;
    start_parec(parec);
    std::this_thread::sleep_for(700ms);  // both streams flowing
    const auto t0 = Clock::now();
    auto player = start({"/usr/bin/paplay", "--latency-msec=10", std::string("--device=") + kOutput, tone.string()});
    for (int i = 0; i < 300 && (ours_at.load() == 0 || parec.loud_at.load() == 0); ++i)
        std::this_thread::sleep_for(10ms);
    (void)platform::wait_child(player.pid);
    (void)capture->stop();
    stop(parec.child);
    parec.reader.join();
    return {ms_since(t0, ours_at.load()), ms_since(t0, parec.loud_at.load())};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double children_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A voice-like chain of built-in filters: gate, compressor, equaliser, limiter.
std::vector<live_filters::AudioFilter> voice_chain() {
    return {{"gate", true, live_filters::Gate{}},
            {"comp", true, live_filters::Compressor{}},
            {"eq", true, live_filters::Eq{2, 0, -3}},
            {"limit", true, live_filters::Limiter{}}};
}

std::vector<float> test_signal(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(48000 * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300.0 * i / 48000) * (0.6 + 0.4 * std::sin(i / 9000.0)));
    return out;
}

// Seconds of wall time the program's chain takes for the audio, fed as fast
// as it keeps up (never more than half a second ahead of what came back).
double chain_seconds(const fs::path& dir, const std::vector<float>& audio) {
    auto report = std::make_shared<live_filters::ReportSlot>();
    live_filters::ChainSetup setup{voice_chain(),
                                   nlohmann::json::array(),
                                   [](std::span<const float>) {},
                                   nullptr,
                                   dir / "chain.mic48.pcm",
                                   report,
                                   1};
    const auto began = Clock::now();
    auto started = live_filters::run_mic_chain(std::move(setup));
    if (!started) {
        std::fprintf(stderr, "chain: %s\n", started.error().c_str());
        std::exit(1);
    }
    auto chain = std::move(started).value();
    constexpr std::size_t kBlock = 480;
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
        while (chain->state->produced.load() != 0 && chain->fed > chain->state->produced.load() + 24000)
            std::this_thread::sleep_for(100us);
        live_filters::feed_chain(*chain,
                                 std::span<const float>(audio).subspan(at, std::min(kBlock, audio.size() - at)));
    }
    while (chain->state->produced.load() < audio.size() && Clock::now() - began < 600s)
        std::this_thread::sleep_for(1ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    chain.reset();
    return seconds;
}

// The same graph in one bare ffmpeg, file to file; wall and CPU seconds.
std::pair<double, double> bare_seconds(const fs::path& dir, const std::vector<float>& audio) {
    const fs::path in = dir / "in.f32";
    std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * sizeof(float)));
    const auto filters = voice_chain();
    std::vector<const live_filters::AudioFilter*> refs;
    for (const auto& f : filters) refs.push_back(&f);
    const std::string graph = "[0:a]aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=stereo[src];" +
                              live_filters::stage_graph(refs);
    const double cpu0 = children_cpu();
    const auto began = Clock::now();
    auto ff = start({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", "48000", "-ac", "1", "-i",
                     in.string(), "-filter_complex", graph, "-map", "[o]", "-f", "f32le", (dir / "out.f32").string()});
    const auto status = platform::wait_child(ff.pid);
    if (!status || !status->success()) {
        std::fprintf(stderr, "bare ffmpeg failed\n");
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - began).count(), children_cpu() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    // As the program does at start: a reader that goes away is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int cpu_secs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
    char tmpl[] = "/tmp/velmora-capture-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    auto server = start_server(dir);
    const auto tone = write_tone(dir / "tone.wav", 0.5);

    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        const auto [a, b] = onset_round(tone);
        ours.push_back(a);
        theirs.push_back(b);
        std::printf("round %d: our sink %.1f ms, parec %.1f ms\n", i + 1, a, b);
    }
    const double ours_ms = median(ours), theirs_ms = median(theirs);
    std::printf("tone onset (median of %d): our sink %.1f ms, parec %.1f ms, ratio %.2f\n", rounds, ours_ms, theirs_ms,
                theirs_ms > 0 ? ours_ms / theirs_ms : 0.0);

    // Two-sided capture at 16 kHz for a while, ours then parec's, scaled to an hour.
    auto feed = start({"/usr/bin/paplay", std::string("--device=") + kMicFeed,
                       write_tone(dir / "long.wav", cpu_secs + 5).string()});
    const double before = threads_cpu("vl-capture-");
    {
        auto mic = audio_in::start_capture({audio_in::SourceKind::Mic}, {16000, 1, false}, std::nullopt,
                                           [](std::span<const float>) {});
        auto sys = audio_in::start_capture({audio_in::SourceKind::System}, {16000, 1, false}, std::nullopt,
                                           [](std::span<const float>) {});
        if (!mic || !sys) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(cpu_secs));
        // Read while the threads still exist: an ended thread leaves /proc.
        const double ours_cpu = threads_cpu("vl-capture-") - before;
        (void)mic->stop();
        (void)sys->stop();
        auto rec_mic = start({"/usr/bin/parec", std::string("--device=") + kMic, "--raw", "--rate=16000",
                              "--channels=1", "--format=float32le"},
                             platform::ChildOutput::Pipe);
        auto rec_sys = start({"/usr/bin/parec", std::string("--device=") + kOutput + ".monitor", "--raw",
                              "--rate=16000", "--channels=1", "--format=float32le"},
                             platform::ChildOutput::Pipe);
        std::atomic<bool> draining{true};
        const auto drain = [&](const platform::Child& c) {
            std::vector<char> b(8192);
            while (draining.load()) {
                const auto got = platform::read_some(c.out, b.data(), b.size());
                if (!got || *got == 0) return;
            }
        };
        std::thread d1(drain, std::cref(rec_mic)), d2(drain, std::cref(rec_sys));
        std::this_thread::sleep_for(std::chrono::seconds(cpu_secs));
        const double parec_cpu = cpu_seconds("/proc/" + std::to_string(rec_mic.pid) + "/stat") +
                                 cpu_seconds("/proc/" + std::to_string(rec_sys.pid) + "/stat");
        draining.store(false);
        stop(rec_mic);
        stop(rec_sys);
        d1.join();
        d2.join();
        const double scale = 3600.0 / cpu_secs;
        std::printf("CPU per hour of two-sided 16 kHz capture: ours %.1f s, two parec %.1f s, ratio %.2f\n",
                    ours_cpu * scale, parec_cpu * scale, parec_cpu > 0 ? ours_cpu / parec_cpu : 0.0);
    }
    stop(feed);

    // The microphone chain against bare ffmpeg on the same graph.
    const double audio_sec = 120;
    const auto audio = test_signal(audio_sec);
    const double chain_cpu0 = children_cpu();
    const double chain_wall = chain_seconds(dir, audio);
    const double chain_cpu = children_cpu() - chain_cpu0;
    const auto [bare_wall, bare_cpu] = bare_seconds(dir, audio);
    std::printf(
            "filter chain on %.0f s of audio: ours %.2f s (%.0f× real time, ffmpeg CPU %.2f s), bare ffmpeg %.2f s "
            "(%.0f×, CPU %.2f s), throughput ratio %.2f\n",
            audio_sec, chain_wall, audio_sec / chain_wall, chain_cpu, bare_wall, audio_sec / bare_wall, bare_cpu,
            bare_wall / chain_wall);
    stop(server);
    fs::remove_all(dir);
    return 0;
}
