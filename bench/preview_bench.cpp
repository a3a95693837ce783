// What the editor's preview costs while it plays, in the program's own window
// on software GL, against a windowed ffplay of the same file on the same
// processors: a 640×360 file and a 1440×900 screen recording (a minute of
// moving pictures at 30 per second each), RUNS turns of each, the program
// (the preview probe: the main window with the product's shell) and ffplay
// pinned in turn to CORES with taskset. Each turn prints the program with
// every process under it (ffmpeg, the web and network processes), its web
// processes alone, the pictures drawn per second and the canvas's size, then
// ffplay's share at the size the canvas is shown, each side with the X
// server (and the compositing manager) over its same ten seconds, and the
// ratio; every row once with no compositor and once under `xcompmgr -c`.
// A program to run by
// hand on a display of its own, not a test:
//
//     tests/gui/with-display.sh build/<flavour>/velmora_preview_bench CORES [RUNS]      (e.g. 6,7 and 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "gui/ready_user.h"
#include "gui/screen_entry.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSeconds = 60;
// As the probe measures: two seconds into the play, over ten.
constexpr auto kSettle = 2s;
constexpr auto kMeasured = 10s;

struct Size {
    int width;
    int height;
};
const Size kSizes[] = {{640, 360}, {1440, 900}};

void make_clip(const fs::path& clip, Size size) {
    const std::string s = std::to_string(size.width) + "x" + std::to_string(size.height);
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=s=" + s + ":r=30:d=" + std::to_string(kSeconds), "-c:v",
                             "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip.string()});
}

// The processes that draw for a window besides it, counted on both sides:
// the X server and, on a composited desk, the compositing manager.
std::string drawing_pids(pid_t server, const guitest::Background* compositor) {
    return std::to_string(server) + (compositor ? "," + std::to_string(compositor->pid()) : "");
}

double cpu_seconds_of(const std::string& pids) {
    double spent = 0;
    for (std::size_t at = 0; at < pids.size();) {
        const std::size_t end = std::min(pids.find(',', at), pids.size());
        spent += testsupport::process_cpu_seconds(static_cast<pid_t>(std::stol(pids.substr(at, end - at))));
        at = end + 1;
    }
    return spent;
}

// The probe's "cost" step, played in the editor pinned to `cores`; the
// drawing processes are counted by it over the same ten seconds.
nlohmann::json program_cost(const testsupport::TempEnv& env, const std::string& cores, const std::string& drawing) {
    const fs::path out = env.root() / "probe.out";
    guitest::Background probe({"/usr/bin/taskset", "-c", cores, VELMORA_PREVIEW_PROBE, "Демо экрана", "cost"},
                              env.root(), out, {"VELMORA_DRAWING_PIDS=" + drawing});
    if (probe.wait(180s) != 0) return {{"error", testsupport::read_text(out)}};
    return guitest::probe_steps(testsupport::read_text(out))["cost"];
}

struct Share {
    double own = 0;      // per cent of one core
    double drawing = 0;  // the drawing processes over the same time
};

// ffplay playing `clip` in a window of `shown` pixels pinned to `cores`.
Share ffplay_cost(const testsupport::TempEnv& env, const fs::path& clip, const std::string& cores,
                  const nlohmann::json& shown, const std::string& drawing) {
    guitest::Background player(
            {"/usr/bin/taskset", "-c", cores, "/usr/bin/ffplay", "-hide_banner", "-loglevel", "error", "-an", "-x",
             std::to_string(shown[0].get<int>()), "-y", std::to_string(shown[1].get<int>()), clip.string()},
            env.root(), env.root() / "ffplay.out");
    std::this_thread::sleep_for(kSettle);
    const double before = testsupport::process_cpu_seconds(player.pid());
    const double drawing_before = cpu_seconds_of(drawing);
    std::this_thread::sleep_for(kMeasured);
    const double seconds = std::chrono::duration<double>(kMeasured).count();
    return {(testsupport::process_cpu_seconds(player.pid()) - before) * 100 / seconds,
            (cpu_seconds_of(drawing) - drawing_before) * 100 / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cores = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (cores.empty() || runs <= 0 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: tests/gui/with-display.sh velmora_preview_bench CORES [RUNS]  (e.g. 6,7 and 3)\n");
        return 2;
    }
    testsupport::TempEnv env;
    const fs::path program = env.root() / "program";
    (void)guitest::ready_user(program);
    env.set_env("VELMORA_TEST_MODELS", program.string());
    env.set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    const pid_t server = bench::display_server(std::getenv("DISPLAY"));
    if (server == 0) {
        std::fprintf(stderr, "no X server answers on %s\n", std::getenv("DISPLAY"));
        return 2;
    }
    int failures = 0;
    for (const bool composited : {false, true})
        for (const auto size : kSizes) {
            // `xcompmgr -c` draws every window through the X server's Render, with shadows.
            std::optional<guitest::Background> compositor;
            if (composited)
                compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr", "-c"}, env.root(),
                                   env.root() / "xcompmgr.out");
            const std::string drawing = drawing_pids(server, compositor ? &*compositor : nullptr);
            const char* desk = composited ? "under xcompmgr -c" : "no compositor";
            const std::string name = std::to_string(size.width) + "×" + std::to_string(size.height);
            const fs::path clip = env.root() / "Видео" / ("Экран-" + std::to_string(size.width) + ".mp4");
            fs::create_directories(clip.parent_path());
            make_clip(clip, size);
            guitest::place_screen_entry(clip, kSeconds);
            for (int run = 1; run <= runs; ++run) {
                const auto cost = program_cost(env, cores, drawing);
                if (!cost.is_object() || !cost.contains("percent")) {
                    std::printf("%s %s, run %d: the preview did not play: %s\n", name.c_str(), desk, run,
                                cost.dump().c_str());
                    ++failures;
                    continue;
                }
                const Share ffplay = ffplay_cost(env, clip, cores, cost["shown"], drawing);
                const double percent = cost["percent"].get<double>();
                const double ours = percent + cost["drawing_percent"].get<double>();
                const double theirs = ffplay.own + ffplay.drawing;
                std::printf(
                        "%s %s, run %d: program + children %.0f %% (web processes %.0f %%) + X server%s %.0f %% = %.0f "
                        "%%, %.1f pictures/s on a %d×%d canvas shown at %s; ffplay at that size %.0f %% + %.0f %% = "
                        "%.0f %%; ratio %.2f (target 1.2)\n",
                        name.c_str(), desk, run, percent, cost["web_percent"].get<double>(),
                        composited ? " and compositor" : "", cost["drawing_percent"].get<double>(), ours,
                        cost["per_second"].get<double>(), cost["width"].get<int>(), cost["height"].get<int>(),
                        cost["shown"].dump().c_str(), ffplay.own, ffplay.drawing, theirs, ours / theirs);
                std::fflush(stdout);
            }
        }
    return failures == 0 ? 0 : 1;
}
