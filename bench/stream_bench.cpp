// How soon a streamed video plays: from video_stream_open to its first
// segment, and from a far seek to the segment asked for, against the bare
// ffmpeg HLS command's first segment on the same source. A program to run by
// hand, not a test:
//
//     build/<flavour>/velmora_stream_bench [minutes] [runs]
//
// The source (1280x720 test picture with a sine, H.264/AAC) is made once in a
// temporary folder with the system's ffmpeg and removed at the end. Every run
// uses a fresh data folder, so no segment is served from an earlier run.
#include <signal.h>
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

#include "ffmpeg/locate.h"
#include "platform/process.h"
#include "video_stream/hls_encoder.h"
#include "video_stream/hls_serve.h"
#include "video_stream/stream_open.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = args;
    if (!cwd.empty()) launch.cwd = cwd;
    auto child = platform::spawn_child(launch);
    if (!child) return false;
    const auto status = platform::wait_child(child->pid);
    return status && status->success();
}

// The program's encoder arguments from segment 0, with nothing else around them.
double bare_first_segment(const fs::path& ffmpeg, const fs::path& source, const fs::path& dir) {
    fs::create_directories(dir);
    video_stream::StreamInfo info{source, dir, 0, 1, video_stream::stream_height()};
    platform::ChildSpec launch;
    launch.program = ffmpeg;
    launch.args = video_stream::encoder_args(info, 0, false, 4);
    launch.cwd = dir;
    launch.below_normal = true;
    const auto t0 = Clock::now();
    auto child = platform::spawn_child(launch);
    if (!child) return -1;
    while (!fs::exists(dir / "seg0.ts")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double took = seconds_since(t0);
    platform::kill_child(child->pid);
    (void)platform::wait_child(child->pid);
    return took;
}

// Ends the program's encoders (this process's children) once a run is
// measured, so that the next side does not share the processors with them;
// the program reaps them as it does any encoder that ended.
void end_our_encoders() {
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        if (fields >> state >> parent && parent == self) ::kill(std::stoi(pid), SIGKILL);
    }
}

double timed_segment(const std::string& sid, int n) {
    const auto t0 = Clock::now();
    const auto r = video_stream::hls_serve("/" + sid + "/seg" + std::to_string(n) + ".ts", std::nullopt);
    return r.status == 200 ? seconds_since(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) {
        std::fprintf(stderr, "%s\n", ffmpeg.error().c_str());
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("velmora-stream-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const fs::path source = root / "source.mp4";
    const std::string length = std::to_string(minutes * 60);
    if (!run(*ffmpeg, {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=1280x720:rate=30:d=" + length,
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=d=" + length,
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-g",
                       "60",
                       "-c:a",
                       "aac",
                       "-shortest",
                       source.string()})) {
        std::fprintf(stderr, "the source could not be made\n");
        return 1;
    }
    const int far = minutes * 30 - 5;  // a segment near the end: far past the encoder
    std::printf("run  first  open→seg0 s  seek→seg%d s  bare seg0 s  open/bare  seek/bare\n", far);
    std::vector<double> open_ratio, seek_ratio;
    for (int i = 0; i < runs; ++i) {
        ::setenv("XDG_DATA_HOME", (root / ("data" + std::to_string(i))).c_str(), 1);
        // The sides take turns: every other run starts with the bare command.
        const bool bare_first = i % 2 == 1;
        const fs::path bare_dir = root / ("bare" + std::to_string(i));
        double bare = bare_first ? bare_first_segment(*ffmpeg, source, bare_dir) : 0;
        const auto t0 = Clock::now();
        const auto opened = video_stream::open_stream(source.string());
        if (!opened || !std::holds_alternative<video_stream::OpenedStream>(*opened)) {
            std::fprintf(stderr, "video_stream_open failed\n");
            return 1;
        }
        const std::string sid = std::get<video_stream::OpenedStream>(*opened).sid;
        const double first = timed_segment(sid, 0) >= 0 ? seconds_since(t0) : -1;
        const double seek = timed_segment(sid, far);
        end_our_encoders();
        if (!bare_first) bare = bare_first_segment(*ffmpeg, source, bare_dir);
        open_ratio.push_back(first / bare);
        seek_ratio.push_back(seek / bare);
        std::printf("%3d  %5s  %11.3f  %12.3f  %11.3f  %9.2f  %9.2f\n", i + 1, bare_first ? "bare" : "ours", first,
                    seek, bare, open_ratio.back(), seek_ratio.back());
    }
    std::printf("median of %d runs: open/bare %.2f, seek/bare %.2f\n", runs, median(open_ratio), median(seek_ratio));
    fs::remove_all(root);
    return 0;
}
