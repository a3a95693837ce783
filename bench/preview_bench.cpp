// What the editor's preview costs while it plays, in the program's own window
// on software GL, against a windowed ffplay of the same file on the same
// processors: a 640×360 file and a 1440×900 screen recording (a minute of
// moving pictures at 30 per second each), RUNS turns of each, the program
// (the preview probe: the main window with the product's shell) and ffplay
// pinned in turn to CORES with taskset. Each turn prints the program with
// every process under it (ffmpeg, the web and network processes), its web
// processes alone, the pictures drawn per second and the canvas's size, then
// ffplay's share over the same ten seconds and the ratio. A program to run by
// hand on a display of its own, not a test:
//
//     tests/gui/with-display.sh build/<flavour>/velmora_preview_bench CORES [RUNS]      (e.g. 6,7 and 3)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The probe's "cost" step, played in the editor pinned to `cores`.
nlohmann::json program_cost(const testsupport::TempEnv& env, const std::string& cores) {
    const fs::path out = env.root() / "probe.out";
    guitest::Background probe({"/usr/bin/taskset", "-c", cores, VELMORA_PREVIEW_PROBE, "Демо экрана", "cost"},
                              env.root(), out);
    if (probe.wait(180s) != 0) return {{"error", testsupport::read_text(out)}};
    return guitest::probe_steps(testsupport::read_text(out))["cost"];
}

// ffplay's share of one core, in per cent, playing `clip` in a window pinned to `cores`.
double ffplay_cost(const testsupport::TempEnv& env, const fs::path& clip, const std::string& cores) {
    guitest::Background player({"/usr/bin/taskset", "-c", cores, "/usr/bin/ffplay", "-hide_banner", "-loglevel",
                                "error", "-an", clip.string()},
                               env.root(), env.root() / "ffplay.out");
    std::this_thread::sleep_for(kSettle);
    const double before = testsupport::process_cpu_seconds(player.pid());
    std::this_thread::sleep_for(kMeasured);
    const double spent = testsupport::process_cpu_seconds(player.pid()) - before;
    return spent * 100 / std::chrono::duration<double>(kMeasured).count();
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
    int failures = 0;
    for (const auto size : kSizes) {
        const std::string name = std::to_string(size.width) + "×" + std::to_string(size.height);
        const fs::path clip = env.root() / "Видео" / ("Экран-" + std::to_string(size.width) + ".mp4");
        fs::create_directories(clip.parent_path());
        make_clip(clip, size);
        guitest::place_screen_entry(clip, kSeconds);
        for (int run = 1; run <= runs; ++run) {
            const auto cost = program_cost(env, cores);
            const double ffplay = ffplay_cost(env, clip, cores);
            if (!cost.is_object() || !cost.contains("percent")) {
                std::printf("%s, run %d: the preview did not play: %s\n", name.c_str(), run, cost.dump().c_str());
                ++failures;
                continue;
            }
            const double percent = cost["percent"].get<double>();
            std::printf(
                    "%s, run %d: program + children %.0f %% (web processes %.0f %%), %.1f pictures/s on a %d×%d "
                    "canvas shown at %s; ffplay %.0f %%; ratio %.2f (target 1.2)\n",
                    name.c_str(), run, percent, cost["web_percent"].get<double>(), cost["per_second"].get<double>(),
                    cost["width"].get<int>(), cost["height"].get<int>(), cost["shown"].dump().c_str(), ffplay,
                    percent / ffplay);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
