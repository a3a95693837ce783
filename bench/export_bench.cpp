// A video export through the program against a bare ffmpeg re-encode of the
// same recording with the same encoder settings (libx264 veryfast, CRF 20,
// AAC 160 kbit/s), in the same run: wall time, CPU time and peak memory of
// each side, and their ratios; then the same export decorated, once without
// zooms and once with four zooms ramped in and out as the editor does, each
// against the bare run, with their part counts and the cost of the zooms.
// Two cases:
//   camera  a 1920×1080 recording with the cursor moved every second, clicks,
//           the camera bubble and music;
//   screen  a full-screen 1440×900 screen recording with its cursor trail (a
//           cursor key every frame, as the recorder logs a moving pointer),
//           the highlight that follows it and the click ripples.
// An export longer than a minute is cut into parts (ten at the default ten
// minutes). Each side runs in a process of its own, so the figures the
// system keeps for it (its ffmpeg included) are its own. The reference is
// fair because both sides decode the same file and encode with the same
// settings; the sides run in turns, round after round, and each ratio is the
// median of its rounds. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_export_bench [minutes] [rounds] [cases]
//
// The recording (`minutes` long, 10 by default; 3 rounds; cases "camera,screen")
// and the results go to a temporary folder, removed at the end.
// Target: the zooms cost at most 1.2 times the export without them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

constexpr int kFps = 30;

struct Case {
    const char* name;
    int w, h;
    bool screen;  // the cursor trail of a screen recording, else the camera decorations
};
constexpr Case kCases[] = {{"camera", 1920, 1080, false}, {"screen", 1440, 900, true}};

struct Cost {
    double wall = 0, cpu = 0, peak = 0;  // seconds, seconds, MiB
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
    c.peak = double(usage.ru_maxrss) / 1024.0;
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
json four_zooms(std::int64_t frames, int width, int height) {
    constexpr std::int64_t kRamp = 24;
    json camera = json::array({json::array({0, 0, 0, width, height})});
    const std::int64_t slot = frames / 4;
    const std::int64_t hold = std::clamp<std::int64_t>(slot / 2 - 2 * kRamp, 0, 3 * kFps);
    const auto row = [&](std::int64_t frame, std::int64_t step) {
        // Even values, as the editor sends them.
        const std::int64_t w = width - 2 * (width / 4 * step / kRamp), h = height - 2 * (height / 4 * step / kRamp);
        camera.push_back(json::array({frame, (width - w) / 2 & ~1, (height - h) / 2 & ~1, w, h}));
    };
    for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t at = k * slot + slot / 4;
        for (std::int64_t step = 1; step <= kRamp; ++step) row(at + step, step);
        for (std::int64_t step = 1; step <= kRamp; ++step) row(at + kRamp + hold + step, kRamp - step);
    }
    return camera;
}

// Clicks every 3 s where the pointer is, as ripples that grow and fade over 12 frames.
json click_ripples(std::int64_t frames, const std::function<std::pair<std::int64_t, std::int64_t>(std::int64_t)>& at) {
    json clicks = json::array();
    for (std::int64_t f = 0; f + 12 < frames; f += 3 * kFps) {
        const auto [x, y] = at(f);
        clicks.push_back(key(f, x, y, 16, 1));
        clicks.push_back(key(f + 12, x, y, 64, 0));
    }
    return {{"png", testsupport::png_data_url(64, 64, true, "yellow")}, {"slots", json::array({clicks})}};
}

// What an edited camera recording typically carries: the cursor moving every
// second, a click every 3 s, the camera bubble, one ducked music block over
// the whole length.
void decorate_camera(json& job, std::int64_t ms) {
    const std::int64_t frames = ms * kFps / 1000;
    const auto at = [](std::int64_t f) {
        return std::pair<std::int64_t, std::int64_t>{100 + (f * 7) % 1600, 100 + (f * 3) % 800};
    };
    json cursor = json::array();
    for (std::int64_t f = 0; f < frames; f += kFps) cursor.push_back(key(f, at(f).first, at(f).second, 32, 1));
    job["cursor"] = {{"png", testsupport::png_data_url(32, 32, true, "white")}, {"track", cursor}};
    job["ripples"] = click_ripples(frames, at);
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

// A screen recording's cursor effects: the pointer's trail with a key every
// frame (it glides over the screen and rests now and then, as a user's does),
// the highlight following it, and a click every 3 s.
void decorate_screen(json& job, std::int64_t ms, int width, int height) {
    const std::int64_t frames = ms * kFps / 1000;
    const auto at = [&](std::int64_t f) {
        // Two seconds of movement, one at rest, over and over.
        const std::int64_t t = f % (3 * kFps) < 2 * kFps ? f : f - f % (3 * kFps) + 2 * kFps;
        const double a = double(t) / kFps;
        return std::pair<std::int64_t, std::int64_t>{
                static_cast<std::int64_t>(width / 2 + (width / 2 - 80) * std::sin(a * 0.7)),
                static_cast<std::int64_t>(height / 2 + (height / 2 - 80) * std::sin(a * 1.1 + 1))};
    };
    json cursor = json::array(), highlight = json::array();
    std::pair<std::int64_t, std::int64_t> last{-1, -1};
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto p = at(f);
        if (p == last) continue;
        last = p;
        cursor.push_back(key(f, p.first, p.second, 32, 1));
        highlight.push_back(key(f, p.first - 24, p.second - 24, 80, 0.35));
    }
    job["cursor"] = {{"png", testsupport::png_data_url(32, 32, true, "white")}, {"track", cursor}};
    job["highlight"] = {{"png", testsupport::png_data_url(80, 80, true, "yellow")}, {"track", highlight}};
    job["ripples"] = click_ripples(frames, at);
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

json bench_job(const Case& c, std::int64_t ms, Look look) {
    auto job = testsupport::plain_job("bench", "mp4", kFps, c.w, c.h, ms);
    if (look == Look::Plain) return job;
    if (c.screen) {
        decorate_screen(job, ms, c.w, c.h);
    } else {
        decorate_camera(job, ms);
    }
    if (look == Look::Zoomed) job["camera"] = four_zooms(ms * kFps / 1000, c.w, c.h);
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

bool export_through_program(const Case& c, const fs::path& video, const fs::path& out_dir, std::int64_t ms, Look look) {
    const ExportEnv env(out_dir);
    auto job = bench_job(c, ms, look);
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
    std::printf("%-22s wall %8.1f s   cpu %8.1f s   peak %7.1f MiB%s\n", name, c.wall, c.cpu, c.peak,
                c.ok ? "" : "   (failed)");
}

// The median of one ratio over the rounds that succeeded on both sides.
double median_ratio(const std::vector<Cost>& num, const std::vector<Cost>& den, double Cost::*field) {
    std::vector<double> r;
    for (std::size_t i = 0; i < num.size(); ++i)
        if (num[i].ok && den[i].ok) r.push_back(num[i].*field / den[i].*field);
    std::sort(r.begin(), r.end());
    if (r.empty()) return 0.0;
    return (r[(r.size() - 1) / 2] + r[r.size() / 2]) / 2;
}

// One case's rounds and medians; false when a run failed.
bool run_case(const Case& c, double minutes, int rounds) {
    testsupport::TempEnv env;
    const fs::path video = env.root() / "recording.mp4";
    const fs::path out_dir = env.root() / "exports";
    fs::create_directories(out_dir);
    std::printf("case %s: making a %.1f-minute %dx%d recording…\n", c.name, minutes, c.w, c.h);
    testsupport::make_recording(video, minutes * 60, c.w, c.h, kFps, 1);
    make_decoration_files(video, minutes * 60);
    const auto ms = static_cast<std::int64_t>(minutes * 60000);

    struct Side {
        const char* name;
        std::function<bool()> body;
        std::vector<Cost> costs;
    };
    Side sides[] = {
            {"bare ffmpeg", [&] { return bare_ffmpeg(video, env.root() / "bare.mp4"); }, {}},
            {"export, no decorations", [&] { return export_through_program(c, video, out_dir, ms, Look::Plain); }, {}},
            {"export, decorated", [&] { return export_through_program(c, video, out_dir, ms, Look::Decorated); }, {}},
            {"decorated, 4 zooms", [&] { return export_through_program(c, video, out_dir, ms, Look::Zoomed); }, {}}};
    // In turns, every other round backwards, so that no side always comes
    // first (cold caches) or last (a machine warmed up by the others).
    bool all_ok = true;
    for (int round = 0; round < rounds; ++round) {
        std::printf("case %s, round %d:\n", c.name, round + 1);
        for (std::size_t k = 0; k < std::size(sides); ++k) {
            Side& side = sides[round % 2 == 0 ? k : std::size(sides) - 1 - k];
            side.costs.push_back(measure(side.body));
            print(side.name, side.costs.back());
            all_ok = all_ok && side.costs.back().ok;
        }
    }
    const auto& bare = sides[0].costs;
    std::printf("case %s, medians of %d rounds, each side against the bare re-encode of the same round:\n", c.name,
                rounds);
    for (std::size_t k = 1; k < std::size(sides); ++k)
        std::printf("  %-22s wall %.2f, cpu %.2f, peak memory %.2f\n", sides[k].name,
                    median_ratio(sides[k].costs, bare, &Cost::wall), median_ratio(sides[k].costs, bare, &Cost::cpu),
                    median_ratio(sides[k].costs, bare, &Cost::peak));
    std::printf("case %s, zooms (4 zooms / without): wall %.2f, cpu %.2f (target at most 1.2)\n", c.name,
                median_ratio(sides[3].costs, sides[2].costs, &Cost::wall),
                median_ratio(sides[3].costs, sides[2].costs, &Cost::cpu));
    return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::istringstream names(argc > 3 ? argv[3] : "camera,screen");
    bool all_ok = true;
    for (std::string name; std::getline(names, name, ',');) {
        const auto c =
                std::find_if(std::begin(kCases), std::end(kCases), [&](const Case& k) { return name == k.name; });
        if (c == std::end(kCases)) {
            std::fprintf(stderr, "no case %s (camera, screen)\n", name.c_str());
            return 2;
        }
        all_ok = run_case(*c, minutes, rounds) && all_ok;
    }
    return all_ok ? 0 : 1;
}
