// The program's sound capture against PulseAudio's own recorder on a private
// server, and its live microphone chain against the same stage run bare:
// - how long a tone's onset takes to reach our sink next to `parec` on the
//   same source, both listening at once;
// - the CPU time of an hour of two-sided 16 kHz capture (microphone and
//   computer sound) next to two `parec` doing the same. Like for like: parec
//   asks for the same 10 ms fragments our streams do, and on our side the
//   PulseAudio client's own thread ("threaded-ml") counts with the capture
//   threads, as parec's client work counts in its process. Sides in turns;
// - the live microphone chain fed block by block through the program against
//   the very ffmpeg command its stage ran (read from the running stage), fed
//   the same blocks through the same pipes by this program: wall and CPU
//   time, so the ratio is what the chain's queue, threads and folding add.
//   Sides in turns.
// Prints each figure and the ratios (targets at most 1.5). A program to run
// by hand, not a test:
//
//     build/<flavour>/velmora_capture_bench [rounds] [cpu-seconds] [pairs]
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

double self_and_children_cpu() {
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

// Our two-sided capture for `secs`: CPU of its threads, PulseAudio's client thread included.
double ours_capture_cpu(int secs) {
    const auto counted = [] { return threads_cpu("vl-capture-") + threads_cpu("threaded-ml"); };
    const double before = counted();
    auto mic = audio_in::start_capture({audio_in::SourceKind::Mic}, {16000, 1, false}, std::nullopt,
                                       [](std::span<const float>) {});
    auto sys = audio_in::start_capture({audio_in::SourceKind::System}, {16000, 1, false}, std::nullopt,
                                       [](std::span<const float>) {});
    if (!mic || !sys) {
        std::fprintf(stderr, "capture: %s\n", !mic ? mic.error().c_str() : sys.error().c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // Read while the threads still exist: an ended thread leaves /proc.
    const double used = counted() - before;
    (void)mic->stop();
    (void)sys->stop();
    return used;
}

// Two parec on the same sources for `secs`, drained as they deliver: their CPU.
double parec_capture_cpu(int secs) {
    const auto rec = [](const std::string& device) {
        return start({"/usr/bin/parec", "--device=" + device, "--raw", "--rate=16000", "--channels=1",
                      "--format=float32le", "--latency-msec=10"},
                     platform::ChildOutput::Pipe);
    };
    auto rec_mic = rec(kMic);
    auto rec_sys = rec(std::string(kOutput) + ".monitor");
    const auto drain = [](const platform::Child& c) {
        std::vector<char> b(8192);
        for (;;) {
            const auto got = platform::read_some(c.out, b.data(), b.size());
            if (!got || *got == 0) return;
        }
    };
    std::thread d1(drain, std::cref(rec_mic)), d2(drain, std::cref(rec_sys));
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    const double used = cpu_seconds("/proc/" + std::to_string(rec_mic.pid) + "/stat") +
                        cpu_seconds("/proc/" + std::to_string(rec_sys.pid) + "/stat");
    stop(rec_mic);
    stop(rec_sys);
    d1.join();
    d2.join();
    return used;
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

constexpr std::size_t kChainBlock = 480;      // 10 ms, as the capture hands them over
constexpr std::uint64_t kChainAhead = 24000;  // at most half a second fed ahead of what came back

// Feeds `audio` block by block, never more than kChainAhead frames ahead of
// `back()`; gives up when nothing more comes back for 20 s.
template <typename Feed, typename Back>
void paced_feed(const std::vector<float>& audio, Feed feed, Back back) {
    for (std::size_t at = 0; at < audio.size(); at += kChainBlock) {
        const auto waited = Clock::now();
        while (at > back() + kChainAhead) {
            if (Clock::now() - waited > 20s) {
                std::fprintf(stderr, "nothing came back: %zu samples fed, %llu out\n", at,
                             static_cast<unsigned long long>(back()));
                return;
            }
            std::this_thread::sleep_for(100us);
        }
        feed(std::span<const float>(audio).subspan(at, std::min(kChainBlock, audio.size() - at)));
    }
}

struct Run {
    double wall = 0, cpu = 0;
    std::uint64_t frames_out = 0;
};

// The stage's command as it runs: program, arguments and working directory.
struct StageCommand {
    std::vector<std::string> argv;
    fs::path cwd;
};

// The command line reads back empty while the stage is between its exec and
// its new program's start (and once it has ended): read until it is there.
StageCommand command_of(std::uint32_t pid) {
    StageCommand c;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int attempt = 0; attempt < 400 && c.argv.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(5ms);
        std::ifstream in(proc + "/cmdline", std::ios::binary);
        for (std::string arg; std::getline(in, arg, '\0');) c.argv.push_back(arg);
    }
    std::error_code ec;
    c.cwd = fs::read_symlink(proc + "/cwd", ec);
    if (c.argv.empty() || ec) {
        std::fprintf(stderr, "the chain's first stage (pid %u) did not tell its command line\n", pid);
        std::exit(1);
    }
    return c;
}

// The program's microphone chain on the audio, up to its finish (the tail
// written, the stages ended); the first stage's command is left in `stage`.
Run through_chain(const fs::path& dir, const std::vector<float>& audio, StageCommand& stage) {
    auto report = std::make_shared<live_filters::ReportSlot>();
    live_filters::ChainSetup setup{voice_chain(),
                                   nlohmann::json::array(),
                                   [](std::span<const float>) {},
                                   nullptr,
                                   dir / "chain.mic48.pcm",
                                   report,
                                   1};
    const double cpu0 = self_and_children_cpu();
    const auto began = Clock::now();
    auto started = live_filters::run_mic_chain(std::move(setup));
    if (!started) {
        std::fprintf(stderr, "chain: %s\n", started.error().c_str());
        std::exit(1);
    }
    auto chain = std::move(started).value();
    {
        std::lock_guard lock(chain->state->processes_lock);
        stage = command_of(chain->state->processes.front().pid);
    }
    auto& produced = chain->state->produced;
    paced_feed(
            audio, [&](std::span<const float> block) { live_filters::feed_chain(*chain, block); },
            [&] { return produced.load(); });
    auto state = chain->state;
    chain.reset();
    Run r{std::chrono::duration<double>(Clock::now() - began).count(), 0, state->produced.load()};
    r.cpu = self_and_children_cpu() - cpu0;
    std::lock_guard lock(state->failure_lock);
    if (state->failure) std::fprintf(stderr, "chain failed: %s\n", state->failure->reason.c_str());
    return r;
}

// The same stage command bare: this program writes the blocks (doubled to
// stereo, as the chain does) into its input and reads its output.
Run through_bare_stage(const StageCommand& stage, const std::vector<float>& audio) {
    platform::ChildSpec launch;
    launch.program = stage.argv.front();
    launch.args.assign(stage.argv.begin() + 1, stage.argv.end());
    launch.cwd = stage.cwd;
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    launch.out_pipe_bytes = 1 << 20;
    const double cpu0 = self_and_children_cpu();
    const auto began = Clock::now();
    auto child = platform::spawn_child(launch);
    if (!child) {
        std::fprintf(stderr, "bare stage: %s\n", child.error().c_str());
        std::exit(1);
    }
    std::atomic<std::uint64_t> back{0};
    std::thread reader([&] {
        std::vector<char> buffer(8192);
        std::uint64_t bytes = 0;
        for (;;) {
            const auto got = platform::read_some(child->out, buffer.data(), buffer.size());
            if (!got || *got == 0) return;
            bytes += *got;
            back.store(bytes / 8);
        }
    });
    std::vector<float> stereo;
    paced_feed(
            audio,
            [&](std::span<const float> block) {
                stereo.clear();
                for (const float s : block) stereo.insert(stereo.end(), {s, s});
                (void)platform::write_all(child->in, reinterpret_cast<const char*>(stereo.data()),
                                          stereo.size() * sizeof(float));
            },
            [&] { return back.load(); });
    child->in.reset();
    reader.join();
    (void)platform::wait_child(child->pid);
    return {std::chrono::duration<double>(Clock::now() - began).count(), self_and_children_cpu() - cpu0, back.load()};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    // As the program does at start: a reader that goes away is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int cpu_secs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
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

    // Two-sided capture at 16 kHz, ours and parec's in turns, scaled to an hour.
    auto feed = start({"/usr/bin/paplay", std::string("--device=") + kMicFeed,
                       write_tone(dir / "long.wav", 2.0 * pairs * cpu_secs + 5).string()});
    double ours_cpu = 0, parec_cpu = 0;
    for (int i = 0; i < pairs; ++i) {
        const bool ours_first = i % 2 == 0;
        const double first = ours_first ? ours_capture_cpu(cpu_secs) : parec_capture_cpu(cpu_secs);
        const double second = ours_first ? parec_capture_cpu(cpu_secs) : ours_capture_cpu(cpu_secs);
        const double ours_s = ours_first ? first : second, parec_s = ours_first ? second : first;
        ours_cpu += ours_s;
        parec_cpu += parec_s;
        std::printf("capture pair %d: ours %.2f s, two parec %.2f s of CPU in %d s\n", i + 1, ours_s, parec_s,
                    cpu_secs);
    }
    stop(feed);
    const double scale = 3600.0 / (cpu_secs * pairs);
    std::printf(
            "CPU per hour of two-sided 16 kHz capture: ours %.1f s, two parec %.1f s, ratio %.2f (target at most "
            "1.5)\n",
            ours_cpu * scale, parec_cpu * scale, parec_cpu > 0 ? ours_cpu / parec_cpu : 0.0);

    // The microphone chain against its own first stage run bare, in turns,
    // after an untimed short run that warms ffmpeg and tells the stage's command.
    const double audio_sec = 120;
    const auto audio = test_signal(audio_sec);
    StageCommand stage;
    (void)through_chain(dir, test_signal(2), stage);
    std::vector<double> wall_ratio, cpu_ratio;
    for (int i = 0; i < pairs; ++i) {
        Run chain_run, bare;
        if (i % 2 == 0) {
            chain_run = through_chain(dir, audio, stage);
            bare = through_bare_stage(stage, audio);
        } else {
            bare = through_bare_stage(stage, audio);
            chain_run = through_chain(dir, audio, stage);
        }
        std::printf(
                "chain pair %d on %.0f s of audio: ours %.2f s (CPU %.2f s, %llu samples out), bare stage %.2f s "
                "(CPU %.2f s, %llu frames out)\n",
                i + 1, audio_sec, chain_run.wall, chain_run.cpu, static_cast<unsigned long long>(chain_run.frames_out),
                bare.wall, bare.cpu, static_cast<unsigned long long>(bare.frames_out));
        wall_ratio.push_back(chain_run.wall / bare.wall);
        cpu_ratio.push_back(chain_run.cpu / bare.cpu);
    }
    std::printf("live microphone chain / its stage bare (median of %d): wall %.2f, CPU %.2f (target at most 1.5)\n",
                pairs, median(wall_ratio), median(cpu_ratio));
    stop(server);
    fs::remove_all(dir);
    return 0;
}
