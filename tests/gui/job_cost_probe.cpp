// Sends the file named by the first argument through the "Файл, ссылка…"
// field on Home with Enter, then, while its job runs on the job screen,
// measures what the web processes spend (every thread, the software
// rasteriser's included) and how long the page takes to answer clicks on the
// side panel's switch, pressed through the display. Prints one JSON line per
// step: "job" (the job screen shows the running job), "cost" (the share of one
// core over the measured seconds, and whether the job still ran at its end),
// "clicks" (each click's wait until its handler ran and until the next frame,
// in ms) and ends with 0.
#include <unistd.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/answer_times.h"
#include "gui/home_field.h"
#include "gui/probe_support.h"
#include "support/web_processes.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

std::string g_file;
constexpr int kMeasuredMs = 10000;

const char* kApp = probe::kHomeApp;
const char* kRunning =
        "const j = t.activeJob && t.activeJob();"
        " return {screen: t.state.screen, status: j ? j.status : null, lines: j && j.transcript ? j.transcript.length :"
        " 0, stage: j ? j.stageLabel || '' : '', progress: j ? j.progress || 0 : 0};";

// Clicks the switch's buttons in turn; each click's waits are kept.
void clicks(int left, std::shared_ptr<nlohmann::json> waits) {
    if (left == 0) {
        print("clicks", *waits);
        finish(0);
    }
    const std::string title = left % 2 ? "Инфо" : "Спикеры";
    probe::timed_click(probe::middle_of("button[title=\"" + title + "\"]"), [=](const nlohmann::json& got) {
        waits->push_back(got);
        later(700, [=] { clicks(left - 1, waits); });
    });
}

void measure() {
    const double before = testsupport::web_process_cpu_seconds(::getpid());
    later(kMeasuredMs, [before] {
        const double spent = testsupport::web_process_cpu_seconds(::getpid()) - before;
        poll(
                std::string(kApp) + kRunning, [](const nlohmann::json& v) { return v.is_object(); },
                [spent](nlohmann::json state) {
                    state["percent"] = spent * 100000.0 / kMeasuredMs;
                    print("cost", state);
                    clicks(6, std::make_shared<nlohmann::json>(nlohmann::json::array()));
                });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 4;
    g_file = argv[1];
    return probe::run_main_window("проверка задачи", [] {
        probe::on_home([] {
            probe::paste_in_field(g_file, true, [] {
                later(300, [] {
                    probe::press_key("Return");
                    poll(
                            std::string(kApp) + kRunning,
                            [](const nlohmann::json& v) {
                                return v.is_object() && v["screen"] == "job" && v["status"] == "processing";
                            },
                            [](const nlohmann::json& v) {
                                print("job", v);
                                // The screen settles into its running look first.
                                later(3000, measure);
                            },
                            1200);
                });
            });
        });
    });
}
