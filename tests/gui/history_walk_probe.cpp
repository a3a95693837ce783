// A new user's walk in the main window of the product's shell: a spoken file
// is transcribed by the models found beside VELMORA_TEST_MODELS, the history
// is searched for a spoken word, a speaker's new name and the file's name, the
// window is closed and opened again, and the export dialog is opened. A
// picture is taken at each stop into the folder given as the first argument;
// the media file is the second.
// Prints one JSON line per step and ends with 0 when every step ran.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "lib/app.h"
#include "app/main_window.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

std::string g_dir;
std::string g_media;

struct Stop {
    std::string name;
    std::string script;         // runs with `app` (the main component); returns a value once the stop is reached
    bool whole_screen = false;  // a picture of the screen (a dialog beside the window), not of the window
    int settle_ms = 1200;
};

bool take(const std::string& name, bool whole_screen) {
    const std::string file = g_dir + "/" + name + ".png";
    const std::string window =
            whole_screen ? std::string("root")
                         : "\"$(xwininfo -root -tree | awk '/\"Velmora\"/ && / 1360x900/ {print $1; exit}')\"";
    // Under Xvfb the window's picture can lag one frame behind the page: the second of two takes is kept.
    const std::string once = "import -window " + window + " '" + file + "'";
    return std::system((once + " && sleep 1 && " + once).c_str()) == 0;
}

void walk(std::vector<Stop> stops, std::size_t i, std::function<void()> then) {
    if (i == stops.size()) {
        then();
        return;
    }
    // A failed job or a script error ends the walk with what went wrong.
    const std::string body =
            // A window opened again may still hold its blank first document.
            "if (location.href === 'about:blank') return null;"
            "try { const { App } = await import('./src/app.js'); const app = App.instance;"
            "if (!app) return null;"
            "const failed = app.activeJob(); if (failed && failed.status === 'error') return {error: failed.error};" +
            stops[i].script + "} catch (e) { return {error: String(e)}; }";
    poll(
            body, [](const nlohmann::json& v) { return !v.is_null(); },
            [stops, i, then](const nlohmann::json& reached) {
                if (reached.is_object() && reached.contains("error")) {
                    print(stops[i].name, reached);
                    finish(1);
                }
                later(stops[i].settle_ms, [stops, i, then, reached] {
                    const bool ok = take(stops[i].name, stops[i].whole_screen);
                    print(stops[i].name, reached);
                    if (!ok) finish(1);
                    walk(stops, i + 1, then);
                });
            },
            900);
}

// The main window closed and opened again, as the tray or a second launch does: a picture of the whole screen
// shows its frame (the page's own title bar only) and its place.
void reopen(std::function<void()> then) {
    lib::App& app = lib::app();
    if (auto gone = app.destroy_window(main_window::kLabel); !gone) {
        print("reopened", gone.error());
        finish(1);
    }
    later(1500, [&app, then] {
        main_window::open(app, "окно открыто снова", std::nullopt);
        later(4000, [then] {
            const bool ok = take("reopened", true);
            print("reopened", ok);
            if (!ok) finish(1);
            then();
        });
    });
}

// The rows the history list shows for a search text, once the native search has answered it.
std::string search(const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return "if (window.__asked !== " + quoted + ") { window.__asked = " + quoted + "; app.setHistorySearch(" + quoted +
           "); return null; }"
           "const found = app.state.historySearchFound;"
           "if (!found || found.query !== " +
           quoted +
           ".toLowerCase()) return null;"
           "await new Promise((r) => setTimeout(r, 300));"
           "return [...document.querySelectorAll('.history-row')].map((r) => r.textContent);";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora_walk_probe <folder> <media file>\n");
        return 2;
    }
    g_dir = argv[1];
    g_media = argv[2];
    const std::string media = nlohmann::json(g_media).dump();
    return probe::run_main_window("прогулка нового пользователя", [media] {
        poll(
                "return document.documentElement.dataset.app === 'ready' ? true : null;",
                [](const nlohmann::json& v) { return v == true; },
                [media](const nlohmann::json&) {
                    later(1500, [media] {
                        // What the transcript area shows at every change during the speaker stage is kept for the last
                        // check.
                        walk(
                                {
                                        {"live",
                                         "if (!window.__sent) { window.__sent = true; window.__speakerStage = [];"
                                         " new MutationObserver(() => { const job = app.activeJob(); const area = "
                                         "document.querySelector('[data-transcript]');"
                                         "  if (job && area && job.status === 'processing' && job.backendStage === "
                                         "'speakers') window.__speakerStage.push(area.textContent);"
                                         " }).observe(document.body, {subtree: true, childList: true, characterData: "
                                         "true});"
                                         " app.backend.enqueue([" +
                                                 media +
                                                 "]); }"
                                                 "const job = app.activeJob(); return job && job.status === "
                                                 "'processing' && (job.transcript || []).length"
                                                 " ? {stage: job.backendStage} : null;"},
                                        {"transcript",
                                         "const job = app.activeJob(); if (!job || job.status !== 'done') return null;"
                                         "const area = document.querySelector('[data-transcript]');"
                                         "return {top: area.scrollTop, overflow: area.scrollHeight - "
                                         "area.clientHeight, speakerStage: window.__speakerStage,"
                                         " first: area.querySelector('[data-idx=\"0\"]').getBoundingClientRect().top - "
                                         "area.getBoundingClientRect().top};"},
                                        {"renamed",
                                         "const input = document.querySelector('input[aria-label=\"Имя спикера\"]');"
                                         "if (!window.__named) { window.__named = true; input.value = 'Марина "
                                         "Соколова';"
                                         " input.dispatchEvent(new Event('input', {bubbles: true})); "
                                         "input.dispatchEvent(new Event('change', {bubbles: true})); }"
                                         "const ans = await window.__VL__.core.invoke('history_search', {query: "
                                         "input.value});"
                                         "return ans.matches > 0 ? input.value : null;"},
                                        {"history",
                                         "app.goHistory(); return app.state.screen === 'history' ? app.state.screen : "
                                         "null;"},
                                        {"search-word", search("речь")},
                                        {"search-name", search("Марина Соколова")},
                                        {"search-file", search("Обзор")},
                                        {"search-none", search("нет такого слова")},
                                },
                                0, [] {
                                    reopen([] {
                                        // The export dialog is given time to appear beside the window.
                                        walk({{"export",
                                               "const job = app.state.jobs.find((j) => j.name === 'Обзор.wav'); if "
                                               "(!job) return null;"
                                               "if (!window.__exporting) { window.__exporting = true; "
                                               "app.openHistoryJob(job.id)();"
                                               " setTimeout(() => app.exportTranscript('md'), 800); }"
                                               "return app.state.screen === 'job' ? app.state.screen : null;",
                                               true, 8000}},
                                             0, [] {
                                                 print("done", true);
                                                 finish(0);
                                             });
                                    });
                                });
                    });
                });
    });
}
