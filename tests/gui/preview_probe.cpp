// Opens the history entry titled as the first argument on its "Видео" tab in
// the main window with the product's shell and works its preview as a user
// does, with clicks on the display: the big play button, the timeline's pause
// button, then a press on the timeline at its middle (with "seek" as the
// second argument only the press, before anything played). Prints one JSON line per
// step, each with the player's state and the colour the display shows inside
// the video's box: "opened", "play" (once the clock ran a second and a half),
// "paused", "seek" (once the colour changed, or after 20 s without play),
// "rest" (what the web processes spend while it stands, the lesser of two
// windows), "history" (what they spend on History, without a video) and ends
// with 0.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "gui/video_tab.h"
#include "support/web_process_cpu.h"

namespace {

using probe::click_text;
using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

std::string g_title;
bool g_seek_only = false;

const char* kApp = "const t = window.__app; const ed = t.videoEd;";

// The player as the page has it, and a point inside the video's box away
// from the middle, where the big play button lies.
const char* kPlayer =
        "const v = t.videoRef; const box = ed.refs.box.current;"
        " if (!v || !box) return null; const r = box.getBoundingClientRect();"
        " const counter = ed.refs.counter.current;"
        " return {x: r.left + r.width * 0.25, y: r.top + r.height * 0.3, time: v.currentTime, paused: v.paused,"
        " ready: v.readyState, src: v.currentSrc, error: v.error && v.error.code, stream: t.state.videoStream || '',"
        " copy: !!t.state.videoIsPreviewCopy, missing: !!t.state.videoPictureMissing,"
        " counter: counter ? counter.textContent : null};";

// The middle of the first element matching `selector`, or null.
std::string middle_of(const std::string& selector) {
    return "const el = document.querySelector(" + nlohmann::json(selector).dump() +
           "); if (!el) return null; const r = el.getBoundingClientRect();"
           " return {x: r.left + r.width / 2, y: r.top + r.height / 2};";
}

// The player's state with the colour shown at its sample point.
nlohmann::json with_pixel(nlohmann::json state) {
    state["pixel"] = probe::page_pixel("main", state["x"].get<double>(), state["y"].get<double>());
    return state;
}

// Clicks the middle of `selector` once it is there, then `next`.
void click(const std::string& selector, std::function<void()> next) {
    poll(
            std::string(kApp) + middle_of(selector), [](const nlohmann::json& v) { return v.is_object(); },
            [next](const nlohmann::json& at) {
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>())) finish(1);
                next();
            });
}

bool is_green(const nlohmann::json& pixel) {
    return pixel.is_array() && pixel.size() == 3 && pixel[1].get<int>() > 120 && pixel[0].get<int>() < 90 &&
           pixel[2].get<int>() < 90;
}

// The share of one core the web processes spend over six seconds, in
// `windows` windows in a row: the least is printed with them all. What a
// standing page keeps doing shows in each; a moment of the engine's own (a
// collection, a late decode) on a busy machine in one of them only.
void measure(const std::string& step, int windows, std::function<void()> next,
             std::shared_ptr<nlohmann::json> seen = std::make_shared<nlohmann::json>(nlohmann::json::array())) {
    const double before = testsupport::web_process_cpu_seconds(::getpid());
    later(6000, [=] {
        seen->push_back((testsupport::web_process_cpu_seconds(::getpid()) - before) * 100 / 6);
        if (windows > 1) return measure(step, windows - 1, next, seen);
        double least = 1e9;
        for (const auto& percent : *seen) least = std::min(least, percent.get<double>());
        print(step, {{"percent", least}, {"windows", *seen}});
        next();
    });
}

// Three seconds to settle, the paused editor measured, then History measured
// beside it: what the window costs with no video at all.
void measure_rest() {
    later(3000, [] {
        measure("rest", 2, [] {
            poll(
                    click_text("button[aria-label=\"Назад к истории\"]", ""),
                    [](const nlohmann::json& v) { return v == true; },
                    [](const nlohmann::json&) { later(3000, [] { measure("history", 1, [] { finish(0); }); }); });
        });
    });
}

// Once the paused editor shows its frame.
void rest() {
    poll(
            std::string(kApp) + "const v = t.videoRef; return v.paused && !v.seeking && v.readyState >= 2;",
            [](const nlohmann::json& v) { return v == true; }, [](const nlohmann::json&) { measure_rest(); }, 600);
}

void seek() {
    // The timeline's canvas: a press there seeks to its point.
    poll(
            std::string(kApp) +
                    "const c = ed.refs.tlCanvas.current; if (!c) return null; const r = c.getBoundingClientRect();"
                    " return {x: r.left + r.width / 2, y: r.top + r.height / 2};",
            [](const nlohmann::json& v) { return v.is_object(); },
            [](const nlohmann::json& at) {
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>())) finish(1);
                // Twenty seconds for the frame there; the last state is printed either way.
                auto last = std::make_shared<nlohmann::json>();
                poll(
                        std::string(kApp) + kPlayer,
                        [last](const nlohmann::json& v) {
                            if (!v.is_object()) return false;
                            *last = with_pixel(v);
                            return is_green((*last)["pixel"]);
                        },
                        [last](const nlohmann::json&) {
                            print("seek", *last);
                            rest();
                        },
                        200);
            });
}

void play_pause() {
    click("button[aria-label=\"Смотреть запись\"]", [] {
        poll(
                std::string(kApp) + kPlayer,
                [](const nlohmann::json& v) { return v.is_object() && v["time"].get<double>() > 1.5; },
                [](const nlohmann::json& v) {
                    print("play", with_pixel(v));
                    click("[data-timeline] button[aria-label=\"Пауза\"]", [] {
                        poll(
                                std::string(kApp) + kPlayer,
                                [](const nlohmann::json& v) { return v.is_object() && v["paused"] == true; },
                                [](const nlohmann::json& v) {
                                    // A moment for the paused frame to be drawn.
                                    later(500, [v] {
                                        print("paused", with_pixel(v));
                                        seek();
                                    });
                                });
                    });
                },
                600);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 4;
    g_title = argv[1];
    g_seek_only = argc > 2 && std::string(argv[2]) == "seek";
    return probe::run_main_window("проверка просмотра", [] {
        probe::open_video_tab(
                g_title, [] {},
                [] {
                    poll(
                            std::string(kApp) +
                                    "const e = t.state.vEd;"
                                    " if (e.status === 'loading' || e.status === "
                                    "'idle') return null;"
                                    " if (e.status === 'ready' && "
                                    "!document.querySelector('[data-timeline]')) "
                                    "return null;"
                                    " return {status: e.status, message: "
                                    "e.message || ''};",
                            [](const nlohmann::json& v) { return v.is_object(); },
                            [](const nlohmann::json& v) {
                                print("opened", v);
                                if (v["status"] != "ready") finish(1);
                                if (g_seek_only)
                                    later(1000, seek);
                                else
                                    play_pause();
                            },
                            1800);
                });
    });
}
