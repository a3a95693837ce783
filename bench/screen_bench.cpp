// The cost of a screen recording through the program against bare ffmpeg:
// the same x11grab/libx264 command line (read back from the program's own
// ffmpeg) recording the same moving 1920x1080 Xvfb screen for the same time.
// Prints the CPU seconds of each side and their ratio, the frames each wrote
// against the frames due, and the cursor trail thread's share, for several
// pairs taking turns, and the medians of their ratios. A program to run by
// hand, not a test:
//
//     build/<flavour>/velmora_screen_bench [seconds [pairs]]      (20 and 4)
//
// It starts its own Xvfb and a full-screen test picture (ffmpeg's SDL output)
// and ends them at the end; the recordings go to a temporary folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "ffmpeg/locate.h"
#include "platform/process.h"
#include "screenrec/video_stop.h"
#include "screenrec/windows/child_wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// utime + stime of a process or thread, in seconds.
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

double process_cpu(std::uint32_t pid) { return cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// This process's thread of that name.
double thread_cpu(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name) return cpu_seconds(task.path() / "stat");
    }
    return 0;
}

std::vector<std::string> command_line(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

long frames_of(const fs::path& file) {
    const auto probe =
            screenrec::run_capture_output("/usr/bin/ffprobe",
                                          {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_packets", "-of", "csv=p=0", file.string()},
                                          60s);
    return probe ? std::atol(probe->out.c_str()) : -1;
}

platform::Child start(const std::string& program, const std::vector<std::string>& args, bool quit_pipe = false) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = args;
    if (quit_pipe) launch.in = platform::ChildInput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), child.error().c_str());
        std::exit(1);
    }
    return std::move(*child);
}

void end(platform::Child& child) {
    platform::kill_child(child.pid);
    (void)platform::wait_child(child.pid);
}

struct OursRun {
    double cpu = 0, trail = 0;
    long frames = 0, due = 0;
    std::vector<std::string> args;  // its ffmpeg's command line
};

// One recording through the program, measured from its first bytes.
OursRun record_ours(const fs::path& file, int seconds) {
    auto pauses = std::make_shared<audio_in::PauseList>();
    screenrec::VideoState state(screenrec::MonitorTarget{0}, screenrec::kQualityPresets[1], file, pauses);
    screenrec::start_video_segment(state, 1);
    if (screenrec::settle_video_start(state).empty() || !state.running) {
        std::fprintf(stderr, "the program's capture did not start\n");
        std::exit(1);
    }
    OursRun r;
    const auto pid = state.running->child.pid();
    r.args = command_line(pid);
    const double cpu0 = process_cpu(pid), trail0 = thread_cpu("vl-cursor");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    r.cpu = process_cpu(pid) - cpu0;
    r.trail = thread_cpu("vl-cursor") - trail0;
    const auto ended = screenrec::end_video(state);
    if (!ended || ended->segments.empty() || !ended->segments[0].video_ms) {
        std::fprintf(stderr, "the program's capture did not end as a segment\n");
        std::exit(1);
    }
    r.frames = frames_of(ended->segments[0].path);
    r.due = *ended->segments[0].video_ms * 30 / 1000;
    return r;
}

struct BareRun {
    double cpu = 0, to_bytes = 0;
    long frames = 0, due = 0;
};

// The program's ffmpeg command line run bare, writing `file`, measured from its first bytes.
BareRun record_bare(std::vector<std::string> args, const fs::path& file, int seconds) {
    args.erase(args.begin());
    args.back() = "file:" + file.string();
    BareRun r;
    const auto t0 = std::chrono::steady_clock::now();
    auto bare = start(ffmpeg::locate().value_or("/usr/bin/ffmpeg").string(), args, true);
    while (!fs::exists(file) || fs::file_size(file) == 0) std::this_thread::sleep_for(10ms);
    r.to_bytes = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu0 = process_cpu(bare.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    r.cpu = process_cpu(bare.pid) - cpu0;
    const auto t1 = std::chrono::steady_clock::now();
    if (bare.in) (void)platform::write_all(bare.in, "q\n", 2);
    (void)screenrec::windows::wait_exit(bare, 10s);
    r.frames = frames_of(file);
    // The bare side's first frame came before its first bytes: counted from its start.
    r.due = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count() * 30 / 1000;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    auto xvfb = bench::XServer::start();
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().c_str());
        return 1;
    }
    auto mover = start("/usr/bin/ffmpeg", {"-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                           "testsrc2=size=1920x1080:rate=30", "-f", "sdl2", "-window_borderless", "1",
                                           "-window_size", "1920x1080", "-window_x", "0", "-window_y", "0", "bench"});
    std::this_thread::sleep_for(2s);

    const fs::path dir = fs::temp_directory_path() / ("velmora-screen-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // An untimed short recording warms both sides and tells the program's command line.
    const auto args = record_ours(dir / "warm.mp4", 2).args;
    std::vector<double> ratios, with_trail, shares;
    for (int i = 0; i < pairs; ++i) {
        const fs::path ours_file = dir / ("ours" + std::to_string(i) + ".mp4");
        const fs::path bare_file = dir / ("bare" + std::to_string(i) + ".mp4");
        OursRun ours;
        BareRun bare;
        // The sides take turns; every other pair starts with bare ffmpeg.
        if (i % 2 == 0) {
            ours = record_ours(ours_file, seconds);
            bare = record_bare(args, bare_file, seconds);
        } else {
            bare = record_bare(args, bare_file, seconds);
            ours = record_ours(ours_file, seconds);
        }
        ratios.push_back(ours.cpu / bare.cpu);
        with_trail.push_back((ours.cpu + ours.trail) / bare.cpu);
        shares.push_back(100 * ours.trail / (ours.cpu + ours.trail));
        std::printf(
                "pair %d (%s first, %d s): ours cpu %.2f s, frames %ld of %ld due; bare cpu %.2f s, frames %ld of at "
                "most %ld due, %.2f s to its first bytes; ratio %.3f, with the trail %.3f\n",
                i + 1, i % 2 == 0 ? "ours" : "bare", seconds, ours.cpu, ours.frames, ours.due, bare.cpu, bare.frames,
                bare.due, bare.to_bytes, ratios.back(), with_trail.back());
        fs::remove(ours_file);
        fs::remove(bare_file);
    }
    std::printf("median of %d pairs: cpu ratio ours/bare (ffmpeg only) %.3f; with the trail %.3f\n", pairs,
                bench::median(ratios), bench::median(with_trail));
    std::printf("cursor trail: %.2f %% of the recording's cpu (median)\n", bench::median(shares));
    end(mover);
    xvfb->stop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
