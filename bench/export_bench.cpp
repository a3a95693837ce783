// A video export through the program against a bare ffmpeg re-encode of the
// same recording with the same encoder settings (libx264 veryfast, CRF 20,
// AAC 160 kbit/s), in the same run: wall time, CPU time and peak memory of
// each side, and their ratios. Each side runs in a process of its own, so the
// figures the system keeps for it (its ffmpeg included) are its own. A program
// to run by hand, not a test:
//
//     build/<flavour>/velmora_export_bench [minutes]
//
// The recording (1920×1080 at 30 frames a second with sound, `minutes` long,
// 10 by default) and both results go to a temporary folder, removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "support/export_job.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "video_export/queue.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

struct Cost {
    double wall = 0, cpu = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs `body` in a child process; its wall time and the CPU and peak memory
// of it and everything it waited for.
Cost measure(const std::function<bool()>& body) {
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Cost c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    c.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
    c.peak_kib = usage.ru_maxrss;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

bool export_through_program(const fs::path& video, const fs::path& out_dir, std::int64_t ms) {
    testsupport::TempEnv env;
    testsupport::write_text(env.data_dir() / "config.json",
                            nlohmann::json{{"video", {{"export_dir", out_dir.string()}}}}.dump());
    auto job = testsupport::plain_job("bench", "mp4", kFps, kWidth, kHeight, ms);
    const auto id = video_export::start_job(std::move(job), testsupport::test_services(video));
    if (!id) {
        std::fprintf(stderr, "export refused: %s\n", id.error().c_str());
        return false;
    }
    const auto done = testsupport::wait_final(*id, 24 * 3600);
    if (done.is_null() || done.value("state", "") != "done") {
        std::fprintf(stderr, "export ended: %s\n", done.dump().c_str());
        return false;
    }
    return true;
}

bool bare_ffmpeg(const fs::path& video, const fs::path& out) {
    const auto r = testsupport::run_process({"/usr/bin/ffmpeg",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-i",
                                             video.string(),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-crf",
                                             "20",
                                             "-profile:v",
                                             "high",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-r",
                                             std::to_string(kFps),
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "160k",
                                             "-movflags",
                                             "+faststart",
                                             out.string()});
    if (r.exit_code != 0) std::fprintf(stderr, "ffmpeg: %s\n", r.err.c_str());
    return r.exit_code == 0;
}

void print(const char* name, const Cost& c) {
    std::printf("%-22s wall %8.1f s   cpu %8.1f s   peak %7.1f MiB%s\n", name, c.wall, c.cpu, c.peak_kib / 1024.0,
                c.ok ? "" : "   (failed)");
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 10.0;
    testsupport::TempEnv env;
    const fs::path video = env.root() / "recording.mp4";
    const fs::path out_dir = env.root() / "exports";
    fs::create_directories(out_dir);
    std::printf("making a %.1f-minute %dx%d recording…\n", minutes, kWidth, kHeight);
    std::fflush(stdout);
    testsupport::make_recording(video, minutes * 60, kWidth, kHeight, kFps, 1);
    const auto ms = static_cast<std::int64_t>(minutes * 60000);

    const Cost bare = measure([&] { return bare_ffmpeg(video, env.root() / "bare.mp4"); });
    const Cost ours = measure([&] { return export_through_program(video, out_dir, ms); });
    print("bare ffmpeg", bare);
    print("export, no decorations", ours);
    if (bare.ok && ours.ok)
        std::printf("ratios (export / bare): wall %.2f, cpu %.2f, peak memory %.2f\n", ours.wall / bare.wall,
                    ours.cpu / bare.cpu, double(ours.peak_kib) / double(bare.peak_kib));
    return bare.ok && ours.ok ? 0 : 1;
}
