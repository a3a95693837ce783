// A new user's first walk in the real main window with the real native side:
// the wizard with the dictation step, the model download failing (no network),
// Home after the wizard, the model files put in place by hand and tried again,
// then a spoken file. A picture of the window is
// written for each screen into the folder given first; the texts shown are
// printed as one JSON line per step.
//   velmora_walk_probe <pictures> <models put by hand> <spoken file>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "models/catalog.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

std::string g_dir, g_by_hand, g_spoken;

const char* kApp = "const { App } = await import('./src/app.js'); const app = App.instance;";

// Runs `script` in the page, then waits until `until` (an expression over
// `app`) holds and returns the page's texts: the wizard's when it is open,
// else the screen's and the toasts'.
void step(const std::string& name, const std::string& script, const std::string& until, std::function<void()> next,
          int tries = 1200) {
    const std::string run = std::string(kApp) + script + "; return true;";
    const std::string wait =
            std::string(kApp) + "if (!(" + until +
            ")) return null; const box = document.querySelector('[data-onboarding] [role=\"dialog\"]');"
            "const toasts = [...document.querySelectorAll('[role=\"status\"]')].map((t) => t.innerText);"
            "return {screen: app.state.screen, text: (box || document.body).innerText, toasts};";
    poll(
            run, [](const nlohmann::json& v) { return v == true; },
            [name, wait, next, tries](const nlohmann::json&) {
                poll(
                        wait, [](const nlohmann::json& v) { return v.is_object(); },
                        [name, next](const nlohmann::json& shown) {
                            later(1500, [name, shown, next] {
                                const std::string file = g_dir + "/" + name + ".png";
                                const std::string take =
                                        "import -window \"$(xwininfo -root -tree | awk '/\"Velmora\"/ && / 1360x900/ "
                                        "{print $1; exit}')\" '" +
                                        file + "'";
                                const int rc = std::system((take + " && sleep 1 && " + take).c_str());
                                print(name, {{"shown", shown}, {"file", file}, {"rc", rc}});
                                if (rc != 0) finish(1);
                                next();
                            });
                        },
                        tries);
            });
}

std::string js_text(const std::string& s) { return nlohmann::json(s).dump(); }

void walk() {
    auto press = [](const std::string& selector) {
        return "document.querySelector(" + js_text(selector) + ").click()";
    };
    auto press_text = [](const std::string& label) {
        return "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === " + js_text(label) +
               ").click()";
    };
    step("wizard-dictation",
         press("[data-feature=\"dict\"]") + "; await new Promise((r) => setTimeout(r, 300));" +
                 press("[data-onboarding] button[data-primary]"),
         "document.querySelector('[data-step=\"dict\"]')", [=] {
             step("wizard-failed", press("[data-onboarding] button[data-primary]"),
                  "document.querySelector('[data-onboarding] [data-error]')", [=] {
                      step("home-failed", press_text("Завершить настройку"),
                           "!app.state.onboardingOpen && app.state.componentError", [=] {
                               // The user puts the model files into the folder the screen names.
                               std::error_code ec;
                               std::filesystem::copy(g_by_hand, models::models_dir(),
                                                     std::filesystem::copy_options::recursive |
                                                             std::filesystem::copy_options::overwrite_existing,
                                                     ec);
                               print("by-hand", {{"to", models::models_dir().string()}, {"error", ec.message()}});
                               step("home-ready", press_text("Попробовать снова"),
                                    "!app.state.componentError && app.state.componentsStatus && "
                                    "app.state.componentsStatus.asr "
                                    "&& app.state.componentsStatus.diar",
                                    [=] {
                                        step("job-done", "app.backend.enqueue([" + js_text(g_spoken) + "])",
                                             "app.state.jobs.some((j) => j.file === " + js_text(g_spoken) +
                                                     " && ['done', 'error'].includes(j.status))",
                                             [] {
                                                 print("done", 5);
                                                 finish(0);
                                             });
                                    });
                           });
                  });
         });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: velmora_walk_probe <pictures> <models by hand> <spoken file>\n");
        return 2;
    }
    g_dir = argv[1];
    g_by_hand = argv[2];
    g_spoken = argv[3];
    return probe::run_main_window("первый запуск", [] {
        poll(
                std::string(kApp) +
                        "return document.documentElement.dataset.app === 'ready' && app.state.onboardingOpen;",
                [](const nlohmann::json& v) { return v == true; }, [](const nlohmann::json&) { later(1500, walk); });
    });
}
