// The cost of a screen recording through the program against bare ffmpeg:
// the same x11grab/libx264 command line (read back from the program's own
// ffmpeg) recording the same moving 1920x1080 Xvfb screen for the same time.
// Prints the CPU seconds of each side and their ratio, the frames each wrote
// against the frames due, and the cursor trail thread's share. A program to
// run by hand, not a test:
//
//     build/<flavour>/velmora_screen_bench [seconds]
//
// It starts its own Xvfb and a full-screen test picture (ffmpeg's SDL output)
// and ends them at the end; the recordings go to a temporary folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int display = 140;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
    const std::string name = ":" + std::to_string(display);
    auto xvfb = start("/usr/bin/Xvfb", {name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    ::setenv("DISPLAY", name.c_str(), 1);
    std::this_thread::sleep_for(1s);
    auto mover = start("/usr/bin/ffmpeg", {"-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                           "testsrc2=size=1920x1080:rate=30", "-f", "sdl2", "-window_borderless", "1",
                                           "-window_size", "1920x1080", "-window_x", "0", "-window_y", "0", "bench"});
    std::this_thread::sleep_for(2s);

    const fs::path dir = fs::temp_directory_path() / ("velmora-screen-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto pauses = std::make_shared<audio_in::PauseList>();
    screenrec::VideoState state(screenrec::MonitorTarget{0}, screenrec::kQualityPresets[1], dir / "ours.mp4", pauses);
    screenrec::start_video_segment(state, 1);
    if (screenrec::settle_video_start(state).empty() || !state.running) {
        std::fprintf(stderr, "the program's capture did not start\n");
        return 1;
    }
    // Both sides are measured over the same window, from their first bytes.
    const auto ours_pid = state.running->child.pid();
    auto args = command_line(ours_pid);
    const double ours_cpu0 = process_cpu(ours_pid), trail_cpu0 = thread_cpu("vl-cursor");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double ours_cpu = process_cpu(ours_pid) - ours_cpu0;
    const double trail_cpu = thread_cpu("vl-cursor") - trail_cpu0;
    const auto ended = screenrec::end_video(state);
    if (!ended || ended->segments.empty() || !ended->segments[0].video_ms) {
        std::fprintf(stderr, "the program's capture did not end as a segment\n");
        return 1;
    }
    const long ours_frames = frames_of(ended->segments[0].path);
    const long ours_due = *ended->segments[0].video_ms * 30 / 1000;

    // The same command line, writing its own file.
    args.erase(args.begin());
    args.back() = "file:" + (dir / "bare.mp4").string();
    const fs::path bare_file = dir / "bare.mp4";
    const auto bare_t0 = std::chrono::steady_clock::now();
    auto bare = start(ffmpeg::locate().value_or("/usr/bin/ffmpeg").string(), args, true);
    while (!fs::exists(bare_file) || fs::file_size(bare_file) == 0) std::this_thread::sleep_for(10ms);
    const auto bare_bytes = std::chrono::steady_clock::now();
    const double bare_cpu0 = process_cpu(bare.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double bare_cpu = process_cpu(bare.pid) - bare_cpu0;
    const auto bare_t1 = std::chrono::steady_clock::now();
    if (bare.in) (void)platform::write_all(bare.in, "q\n", 2);
    (void)screenrec::windows::wait_exit(bare, 10s);
    const long bare_frames = frames_of(bare_file);
    // The bare side's first frame came before its first bytes: counted from its start.
    const long bare_due = std::chrono::duration_cast<std::chrono::milliseconds>(bare_t1 - bare_t0).count() * 30 / 1000;

    std::printf("window %d s; bare ffmpeg took %.2f s to its first bytes\n", seconds,
                std::chrono::duration<double>(bare_bytes - bare_t0).count());
    std::printf("ours: cpu %.2f s, frames %ld of %ld due\n", ours_cpu, ours_frames, ours_due);
    std::printf("bare: cpu %.2f s, frames %ld of at most %ld due\n", bare_cpu, bare_frames, bare_due);
    std::printf("cpu ratio ours/bare (ffmpeg only) %.3f; with the trail %.3f\n", ours_cpu / bare_cpu,
                (ours_cpu + trail_cpu) / bare_cpu);
    std::printf("cursor trail: %.3f cpu s, %.2f %% of the recording's cpu\n", trail_cpu,
                100 * trail_cpu / (ours_cpu + trail_cpu));
    end(mover);
    end(xvfb);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
