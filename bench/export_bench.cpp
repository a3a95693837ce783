// A video export through the program against a bare ffmpeg re-encode of the
// same recording with the same encoder settings (libx264 veryfast, CRF 20,
// AAC 160 kbit/s), in the same run: wall time, CPU time and peak memory of
// each side, and their ratios; then the same export with typical decorations
// (cursor, clicks, camera bubble, music), once without zooms and once with
// four zooms ramped in and out as the editor does, each against the bare run,
// with their part counts and the cost of the zooms. Each side runs in a
// process of its own, so the figures the system keeps for it (its ffmpeg
// included) are its own. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_export_bench [minutes] [rounds]
//
// The recording (1920×1080 at 30 frames a second with sound, `minutes` long,
// 10 by default) and the results go to a temporary folder, removed at the end.
// The decorated pair runs `rounds` times (1 by default), the side that goes
// first alternating, so that a busy machine weighs on both; the medians of
// its ratios follow. Target: the zooms cost at most 1.2 times the export
// without them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "config/config.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "support/export_job.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "video_export/encode.h"
#include "video_export/intake.h"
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

using nlohmann::json;

// A sprite key: frame, place, size and opacity.
json key(std::int64_t frame, std::int64_t x, std::int64_t y, std::int64_t d, double alpha) {
    return json::array({frame, x, y, d, alpha});
}

// Four zooms to a quarter of the picture, spread over the length: each
// ramped over 800 ms (24 frames) in, held up to 3 s, and ramped out.
json four_zooms(std::int64_t frames) {
    constexpr std::int64_t kRamp = 24;
    json camera = json::array({json::array({0, 0, 0, kWidth, kHeight})});
    const std::int64_t slot = frames / 4;
    const std::int64_t hold = std::clamp<std::int64_t>(slot / 2 - 2 * kRamp, 0, 3 * kFps);
    const auto row = [&](std::int64_t frame, std::int64_t step) {
        // Even values, as the editor sends them.
        const std::int64_t w = kWidth - 2 * (kWidth / 4 * step / kRamp), h = kHeight - 2 * (kHeight / 4 * step / kRamp);
        camera.push_back(json::array({frame, (kWidth - w) / 2 & ~1, (kHeight - h) / 2 & ~1, w, h}));
    };
    for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t at = k * slot + slot / 4;
        for (std::int64_t step = 1; step <= kRamp; ++step) row(at + step, step);
        for (std::int64_t step = 1; step <= kRamp; ++step) row(at + kRamp + hold + step, kRamp - step);
    }
    return camera;
}

// What an edited screen recording typically carries: the cursor moving every
// second, a click every 3 s, the camera bubble, one ducked music block over
// the whole length, and with `zooms` four zooms.
void decorate(json& job, std::int64_t ms, bool zooms) {
    const std::int64_t frames = ms * kFps / 1000;
    if (zooms) job["camera"] = four_zooms(frames);
    json cursor = json::array(), clicks = json::array();
    for (std::int64_t f = 0; f < frames; f += kFps)
        cursor.push_back(key(f, 100 + (f * 7) % 1600, 100 + (f * 3) % 800, 32, 1));
    for (std::int64_t f = 0; f + 12 < frames; f += 3 * kFps) {
        const std::int64_t x = 100 + (f * 7) % 1600, y = 100 + (f * 3) % 800;
        clicks.push_back(key(f, x, y, 16, 1));
        clicks.push_back(key(f + 12, x, y, 64, 0));
    }
    job["cursor"] = {{"png", testsupport::png_data_url(32, 32, true, "white")}, {"track", cursor}};
    job["ripples"] = {{"png", testsupport::png_data_url(64, 64, true, "yellow")}, {"slots", json::array({clicks})}};
    job["webcam"] = {{"x", 1500},
                     {"y", 760},
                     {"w", 320},
                     {"h", 240},
                     {"crop", json::array({0, 0, 320, 240})},
                     {"mask_png", testsupport::png_data_url(320, 240, true, "white")}};
    job["music"] = json::array({{{"file", "recording.video-music-1.wav"},
                                 {"at_ms", 0},
                                 {"len_ms", ms},
                                 {"volume", 60},
                                 {"fade_in_ms", 1000},
                                 {"duck", true}}});
}

// The camera track and the music the decorated export reads beside the recording.
void make_decoration_files(const fs::path& video, double seconds) {
    const auto [camera, side] = record_files::camera_paths(video);
    fs::create_directories(camera.parent_path());
    const std::string d = std::to_string(seconds);
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=" + d, "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p", "file:" + camera.string()});
    (void)record_files::write_camera_info(side, {320, 240, 0, ""});
    testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + d,
                             "file:" + (video.parent_path() / "recording.video-music-1.wav").string()});
}

enum class Look { Plain, Decorated, Zoomed };

json bench_job(std::int64_t ms, Look look) {
    auto job = testsupport::plain_job("bench", "mp4", kFps, kWidth, kHeight, ms);
    if (look != Look::Plain) decorate(job, ms, look == Look::Zoomed);
    return job;
}

// A data folder of its own whose settings send exports to the folder.
struct ExportEnv {
    testsupport::TempEnv env;
    explicit ExportEnv(const fs::path& out_dir) {
        testsupport::write_text(env.data_dir() / "config.json",
                                nlohmann::json{{"video", {{"export_dir", out_dir.string()}}}}.dump());
    }
};

// Prints the ffmpeg runs the export's picture takes. Inside the measured
// child: a fork after the intake has run could inherit its locks.
void print_part_count(const json& job, const fs::path& video) {
    const auto task = video_export::build_task(job, testsupport::test_services(video));
    if (task) std::printf("parts: %zu\n", video_export::plan_parts(task->plan).size());
    std::fflush(stdout);
}

bool export_through_program(const fs::path& video, const fs::path& out_dir, std::int64_t ms, Look look) {
    const ExportEnv env(out_dir);
    auto job = bench_job(ms, look);
    print_part_count(job, video);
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    testsupport::TempEnv env;
    const fs::path video = env.root() / "recording.mp4";
    const fs::path out_dir = env.root() / "exports";
    fs::create_directories(out_dir);
    std::printf("making a %.1f-minute %dx%d recording…\n", minutes, kWidth, kHeight);
    std::fflush(stdout);
    testsupport::make_recording(video, minutes * 60, kWidth, kHeight, kFps, 1);
    const auto ms = static_cast<std::int64_t>(minutes * 60000);

    const Cost bare = measure([&] { return bare_ffmpeg(video, env.root() / "bare.mp4"); });
    const Cost ours = measure([&] { return export_through_program(video, out_dir, ms, Look::Plain); });
    print("bare ffmpeg", bare);
    print("export, no decorations", ours);
    const auto ratios = [&bare](const Cost& c) {
        if (bare.ok && c.ok)
            std::printf("ratios (export / bare): wall %.2f, cpu %.2f, peak memory %.2f\n", c.wall / bare.wall,
                        c.cpu / bare.cpu, double(c.peak_kib) / double(bare.peak_kib));
        std::fflush(stdout);
    };
    ratios(ours);
    make_decoration_files(video, minutes * 60);
    std::vector<double> wall, cpu;
    bool pairs_ok = true;
    const auto run = [&](Look look) {
        return measure([&] { return export_through_program(video, out_dir, ms, look); });
    };
    for (int round = 0; round < rounds; ++round) {
        Cost decorated, zoomed;
        if (round % 2 == 0) {
            decorated = run(Look::Decorated);
            zoomed = run(Look::Zoomed);
        } else {
            zoomed = run(Look::Zoomed);
            decorated = run(Look::Decorated);
        }
        print("export, decorated", decorated);
        ratios(decorated);
        print("decorated, 4 zooms", zoomed);
        ratios(zoomed);
        pairs_ok = pairs_ok && decorated.ok && zoomed.ok;
        if (!decorated.ok || !zoomed.ok) continue;
        wall.push_back(zoomed.wall / decorated.wall);
        cpu.push_back(zoomed.cpu / decorated.cpu);
        std::printf("zooms (4 zooms / without), round %d: wall %.2f, cpu %.2f\n", round + 1, wall.back(), cpu.back());
        std::fflush(stdout);
    }
    if (!wall.empty())
        std::printf("zooms (4 zooms / without), median of %zu: wall %.2f, cpu %.2f (target at most 1.2)\n", wall.size(),
                    median(wall), median(cpu));
    return bare.ok && ours.ok && pairs_ok ? 0 : 1;
}
