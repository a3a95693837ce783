// Opens the history entry titled as the first argument on its "Видео" tab in
// the main window with the product's shell and works its preview as a user
// does, with clicks on the display: the big play button, the timeline's pause
// button, then a press on the timeline at its middle (with "seek" as the
// second argument only the press, before anything played). Prints one JSON
// line per step, each with the player's state and the colour the display
// shows inside the video's box: "opened", "play" (once the clock ran a second
// and a half), "full" (full screen from its button, a second on; then Escape),
// "moved" (the box shrunk and grown again by the frame's padding, a point only
// the grown box covers),
// "paused", "seek" (once the colour changed, or after 20 s
// without play), "rest" (what the web processes spend while it stands, the
// lesser of two windows), "history" (what they spend on History, without a
// video); without a second argument then "mini" (the entry's transcript
// again, its mini player opened, played from its own bar and pressed on its
// seek bar at four fifths while it plays: once the colour there changed, or
// after 20 s); and three seconds of play later ends with 0. With "seeks" instead: "first" (how long from
// the big play button's click to a moving, shown picture), then 300 presses
// on the timeline while it plays, each waited for until the page answers,
// "seeking" after every hundred, "listen" once the last press's picture
// plays, and three seconds of play later "seeks" (presses, black pictures
// seen just after them, whether it still plays), and ends with 0. With
// "cost": played from the big play button, and once it played two seconds
// "cost" (what the program with every process under it and its web processes
// spend while it plays, in per cent of one core, the pictures drawn per
// second and the canvas's size) over the next ten, and ends with 0.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "gui/video_tab.h"
#include "support/web_processes.h"

namespace {

using probe::click_text;
using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

std::string g_title;
bool g_seek_only = false;
bool g_seeks = false;
bool g_cost = false;
constexpr int kCostMs = 10000;
constexpr int kSeeks = 300;
constexpr int kListenMs = 3000;
// The mini player plays on longer: the test starts its recorder only once it
// reads "mini", which takes over a second on a busy machine.
constexpr int kMiniListenMs = 4000;

const char* kApp = "const t = window.__app; const ed = t.videoEd;";

// The player as the page has it, and a point inside the video's box away
// from the middle, where the big play button lies; who draws its picture
// (the program under the page while it plays, the page's canvas else).
const char* kPlayer =
        "const v = t.videoRef; const box = ed.refs.box.current;"
        " if (!v || !box) return null; const r = box.getBoundingClientRect();"
        " const counter = ed.refs.counter.current;"
        " return {x: r.left + r.width * 0.25, y: r.top + r.height * 0.3, time: v.currentTime, paused: v.paused,"
        " waits_for_seek: v.seeking,"
        " ready: v.readyState, src: v.currentSrc, error: v.error && v.error.code, stream: t.state.videoStream || '',"
        " copy: !!t.state.videoIsPreviewCopy, missing: !!t.state.videoPictureMissing,"
        " counter: counter ? counter.textContent : null,"
        " picture_height: v.canvas ? v.canvas.height : null, shown_height: v.clientHeight,"
        " drawn_by: v.canvas && v.canvas.style.visibility === 'hidden' ? 'program' : 'page',"
        " full_screen: !!document.fullscreenElement};";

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

bool is_red(const nlohmann::json& pixel) {
    return pixel.is_array() && pixel.size() == 3 && pixel[0].get<int>() > 120 && pixel[1].get<int>() < 90 &&
           pixel[2].get<int>() < 90;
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

// The mini player's picture: its kind, time and state, a point in its
// middle and the point of its seek bar at four fifths.
const char* kMiniPlayer =
        "const box = document.querySelector('[data-player=\"mini\"]');"
        " const v = box && box.querySelector('vl-frames, video');"
        " const bar = box && box.querySelector('[data-player-bar] input[aria-label=\"Позиция\"]');"
        " if (!v || !bar || v.readyState < 2) return null;"
        " const r = v.getBoundingClientRect(); const b = bar.getBoundingClientRect();"
        " return {player: v.localName, time: v.currentTime, paused: v.paused, x: r.left + r.width / 2,"
        " y: r.top + r.height / 2, bar_x: b.left + b.width * 0.8, bar_y: b.top + b.height / 2};";

// A press on the playing mini player's seek bar; "mini" once the picture there shows.
void mini_seek(const nlohmann::json& at) {
    if (!probe::click_page("main", at["bar_x"].get<double>(), at["bar_y"].get<double>())) finish(1);
    auto last = std::make_shared<nlohmann::json>();
    poll(
            kMiniPlayer,
            [last](const nlohmann::json& v) {
                if (!v.is_object()) return false;
                *last = with_pixel(v);
                return !is_red((*last)["pixel"]);
            },
            [last](const nlohmann::json&) {
                // It plays on for the test to hear.
                print("mini", *last);
                later(kMiniListenMs, [] { finish(0); });
            },
            200);
}

// The mini player played from its own bar.
void mini_play() {
    click("[data-player=\"mini\"] [data-player-bar] button[aria-label=\"Играть\"]", [] {
        poll(
                kMiniPlayer,
                [](const nlohmann::json& v) {
                    return v.is_object() && v["paused"] == false && v["time"].get<double>() > 0.5;
                },
                mini_seek);
    });
}

// The entry's transcript again, and its mini player from the player bar's button.
void mini() {
    const auto clicked = [](const nlohmann::json& v) { return v == true; };
    poll(click_text(".history-row", g_title), clicked, [clicked](const nlohmann::json&) {
        poll(click_text("[role=\"tab\"]", "Расшифровка"), clicked, [](const nlohmann::json&) {
            click("button[title=\"Открыть видео поверх всех окон\"]", [] {
                poll(
                        kMiniPlayer, [](const nlohmann::json& v) { return v.is_object(); },
                        [](const nlohmann::json&) { mini_play(); });
            });
        });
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
                    [](const nlohmann::json&) {
                        later(3000, [] {
                            measure("history", 1, g_seek_only ? std::function<void()>([] { finish(0); }) : mini);
                        });
                    });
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

// Seconds of play a busy machine may take to show a picture's colour anew.
constexpr double kColourWait = 3;

// Polls the player until the screen shows the picture's red drawn by `by`,
// or kColourWait seconds of play after `from` (the first state's time when
// below 0), and prints what it read last as `name`, with how long it waited.
// `place` tells whether a state counts, and may set the point read there
// (the player's own otherwise).
void print_when_red(const char* name, const char* by, double from, std::function<bool(nlohmann::json&)> place,
                    std::function<void()> next) {
    auto seen = std::make_shared<nlohmann::json>();
    auto since = std::make_shared<double>(from);
    poll(
            std::string(kApp) + kPlayer,
            [by, since, seen, place](const nlohmann::json& state) {
                nlohmann::json v = state;
                if (!v.is_object() || !place(v)) return false;
                if (*since < 0) *since = v["time"].get<double>();
                *seen = with_pixel(v);
                return (v["drawn_by"] == by && is_red((*seen)["pixel"])) ||
                       v["time"].get<double>() > *since + kColourWait;
            },
            [name, since, seen, next](const nlohmann::json&) {
                (*seen)["waited"] = (*seen)["time"].get<double>() - *since;
                print(name, *seen);
                next();
            },
            600);
}

// Full screen from its button while it plays, once the page draws the
// picture and the screen shows its red (or kColourWait seconds of play on),
// and back with Escape.
void full_screen_and_back(double from, std::function<void()> next) {
    click("button[aria-label=\"Во весь экран\"]", [from, next] {
        print_when_red(
                "full", "page", from, [](nlohmann::json& v) { return v["full_screen"] == true; },
                [next] {
                    probe::press_key("Escape");
                    poll(
                            std::string(kApp) + kPlayer,
                            [](const nlohmann::json& v) { return v.is_object() && v["full_screen"] == false; },
                            [next](const nlohmann::json&) { next(); });
                });
    });
}

// The frame's padding slider and the video's box, as the page has them.
const char* kPadding =
        "const label = [...document.querySelectorAll('span')].find((e) => e.textContent === 'Отступ');"
        " const range = label && label.parentElement.parentElement.querySelector('input[type=range]');"
        " const box = ed.refs.box.current;"
        " if (!range || !box) return null; const r = range.getBoundingClientRect(); const b = "
        "box.getBoundingClientRect();"
        " return {least: r.left + 3, most: r.right - 3, y: r.top + r.height / 2, left: b.left, top: b.top, width: "
        "b.width,"
        " height: b.height};";

// While it plays, the padding at its most, then at its least: the box shrinks
// and grows again, and "moved" reads the screen where only the grown box is
// (halfway between the two left edges) until it shows the picture's red, or
// kColourWait seconds of play on.
void grow_the_box(std::function<void()> next) {
    poll(
            std::string(kApp) + kPadding, [](const nlohmann::json& v) { return v.is_object(); },
            [next](const nlohmann::json& wide) {
                if (!probe::click_page("main", wide["most"].get<double>(), wide["y"].get<double>())) finish(1);
                const double width = wide["width"].get<double>();
                poll(
                        std::string(kApp) + kPadding,
                        [width](const nlohmann::json& v) {
                            return v.is_object() && v["width"].get<double>() < width - 8;
                        },
                        [next](const nlohmann::json& narrow) {
                            later(800, [next, narrow] {
                                if (!probe::click_page("main", narrow["least"].get<double>(),
                                                       narrow["y"].get<double>()))
                                    finish(1);
                                const double width = narrow["width"].get<double>();
                                poll(
                                        std::string(kApp) + kPadding,
                                        [width](const nlohmann::json& v) {
                                            return v.is_object() && v["width"].get<double>() > width + 8;
                                        },
                                        [next, narrow](const nlohmann::json& grown) {
                                            const double x =
                                                    (grown["left"].get<double>() + narrow["left"].get<double>()) / 2;
                                            const double y =
                                                    grown["top"].get<double>() + grown["height"].get<double>() / 2;
                                            print_when_red(
                                                    "moved", "program", -1,
                                                    [x, y](nlohmann::json& v) {
                                                        v["x"] = x;
                                                        v["y"] = y;
                                                        return true;
                                                    },
                                                    next);
                                        });
                            });
                        });
            });
}

// Samples the display at (x, y) every 20 ms for a second after the pause's
// click: how many were not the picture's red (the window's ground showing
// between the program's picture and the page's own, say).
void sample_after_pause(double x, double y, std::shared_ptr<int> left, std::shared_ptr<int> gaps,
                        std::function<void()> done) {
    if (*left == 0) return done();
    --*left;
    if (!is_red(probe::page_pixel("main", x, y))) ++*gaps;
    later(20, [=] { sample_after_pause(x, y, left, gaps, done); });
}

void pause_and_seek() {
    poll(
            std::string(kApp) + kPlayer, [](const nlohmann::json& v) { return v.is_object(); },
            [](const nlohmann::json& at) {
                const double x = at["x"].get<double>(), y = at["y"].get<double>();
                click("[data-timeline] button[aria-label=\"Пауза\"]", [x, y] {
                    auto gaps = std::make_shared<int>(0);
                    sample_after_pause(x, y, std::make_shared<int>(50), gaps, [gaps] {
                        poll(
                                std::string(kApp) + kPlayer,
                                [](const nlohmann::json& v) { return v.is_object() && v["paused"] == true; },
                                [gaps](nlohmann::json v) {
                                    v["gaps"] = *gaps;
                                    print("paused", with_pixel(v));
                                    seek();
                                });
                    });
                });
            });
}

void play_pause() {
    click("button[aria-label=\"Смотреть запись\"]", [] {
        poll(
                std::string(kApp) + kPlayer,
                [](const nlohmann::json& v) { return v.is_object() && v["time"].get<double>() > 1.5; },
                [](const nlohmann::json& v) {
                    print("play", with_pixel(v));
                    full_screen_and_back(v["time"].get<double>(), [] { grow_the_box(pause_and_seek); });
                },
                600);
    });
}

bool is_black(const nlohmann::json& pixel) {
    return !pixel.is_array() || pixel.size() != 3 ||
           (pixel[0].get<int>() < 40 && pixel[1].get<int>() < 40 && pixel[2].get<int>() < 40);
}

struct SeekCount {
    int done = 0;
    int black = 0;
    double start_time = 0;
};

// Press `i` on the timeline at a place of its own, once the page answered the last.
void seek_while_playing(std::shared_ptr<SeekCount> count) {
    if (count->done == kSeeks) {
        // Three seconds of play once the last press's picture plays, for the test to hear.
        poll(
                std::string(kApp) + kPlayer,
                [](const nlohmann::json& v) {
                    return v.is_object() && v["waits_for_seek"] == false && v["paused"] == false;
                },
                [count](const nlohmann::json& playing) {
                    print("listen", {{"done", count->done}, {"time", playing["time"]}});
                    later(kListenMs, [count] {
                        poll(
                                std::string(kApp) + kPlayer, [](const nlohmann::json& v) { return v.is_object(); },
                                [count](const nlohmann::json& v) {
                                    const auto at = with_pixel(v);
                                    print("seeks", {{"done", count->done}, {"black", count->black}, {"player", at}});
                                    finish(0);
                                });
                    });
                });
        return;
    }
    poll(
            std::string(kApp) +
                    "const c = ed.refs.tlCanvas.current; if (!c) return null; const r = c.getBoundingClientRect();"
                    " return {x: r.left + r.width * " +
                    std::to_string(0.05 + 0.9 * std::fmod(count->done * 0.618034, 1.0)) + ", y: r.top + r.height / 2};",
            [](const nlohmann::json& v) { return v.is_object(); },
            [count](const nlohmann::json& at) {
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>())) finish(1);
                // The page answers again, and the picture shown a moment after the press.
                later(80, [count] {
                    poll(
                            std::string(kApp) + kPlayer, [](const nlohmann::json& v) { return v.is_object(); },
                            [count](const nlohmann::json& v) {
                                if (is_black(with_pixel(v)["pixel"])) ++count->black;
                                if (v["paused"] == true)
                                    (void)probe::click_page("main", v["x"].get<double>(), v["y"].get<double>());
                                if (++count->done % 100 == 0 && count->done < kSeeks)
                                    print("seeking", {{"done", count->done}, {"black", count->black}});
                                seek_while_playing(count);
                            });
                });
            });
}

// The first play, timed from the click to a picture that shows and moves.
void first_play() {
    poll(
            std::string(kApp) + middle_of("button[aria-label=\"Смотреть запись\"]"),
            [](const nlohmann::json& v) { return v.is_object(); },
            [](const nlohmann::json& at) {
                const auto clicked = std::chrono::steady_clock::now();
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>())) finish(1);
                poll(
                        std::string(kApp) + kPlayer,
                        [](const nlohmann::json& v) {
                            return v.is_object() && v["paused"] == false && v["time"].get<double>() > 0.05 &&
                                   !is_black(with_pixel(v)["pixel"]);
                        },
                        [clicked](const nlohmann::json& v) {
                            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - clicked)
                                                    .count();
                            print("first", {{"ms", ms}, {"player", with_pixel(v)}});
                            seek_while_playing(std::make_shared<SeekCount>());
                        },
                        600);
            });
}

// Counts the pictures the player draws, from its frame callbacks.
const char* kCountDrawn =
        "const v = t.videoRef; window.__drawn = 0;"
        " const count = () => { ++window.__drawn; v.requestVideoFrameCallback(count); };"
        " v.requestVideoFrameCallback(count); return true;";

const char* kDrawn =
        "const c = t.videoRef.querySelector && t.videoRef.querySelector('canvas');"
        " return {drawn: window.__drawn, time: t.videoRef.currentTime, paused: t.videoRef.paused,"
        " width: c ? c.width : 0, height: c ? c.height : 0, shown: [t.videoRef.clientWidth, t.videoRef.clientHeight]};";

// What the processes that draw for the window besides it (the X server, a
// compositing manager) spent so far: their ids come in VELMORA_DRAWING_PIDS,
// separated by commas, from a bench that knows them.
double drawing_cpu_seconds() {
    const char* pids = std::getenv("VELMORA_DRAWING_PIDS");
    double spent = 0;
    for (const char* at = pids; at && *at;) {
        char* end = nullptr;
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        if (pid > 0) spent += testsupport::process_cpu_seconds(static_cast<pid_t>(pid));
        at = *end == ',' ? end + 1 : end;
    }
    return spent;
}

void cost() {
    click("button[aria-label=\"Смотреть запись\"]", [] {
        poll(
                std::string(kApp) + kPlayer,
                [](const nlohmann::json& v) { return v.is_object() && v["time"].get<double>() > 2; },
                [](const nlohmann::json&) {
                    poll(
                            std::string(kApp) + kCountDrawn, [](const nlohmann::json& v) { return v == true; },
                            [](const nlohmann::json&) {
                                const double all = testsupport::tree_cpu_seconds(::getpid());
                                const double web = testsupport::web_process_cpu_seconds(::getpid());
                                const double drawing = drawing_cpu_seconds();
                                later(kCostMs, [all, web, drawing] {
                                    const double all_after = testsupport::tree_cpu_seconds(::getpid());
                                    const double web_after = testsupport::web_process_cpu_seconds(::getpid());
                                    const double drawing_after = drawing_cpu_seconds();
                                    poll(
                                            std::string(kApp) + kDrawn,
                                            [](const nlohmann::json& v) { return v.is_object(); },
                                            [=](nlohmann::json v) {
                                                const double seconds = kCostMs / 1000.0;
                                                v["percent"] = (all_after - all) * 100 / seconds;
                                                v["web_percent"] = (web_after - web) * 100 / seconds;
                                                v["drawing_percent"] = (drawing_after - drawing) * 100 / seconds;
                                                v["per_second"] = v["drawn"].get<double>() / seconds;
                                                print("cost", v);
                                                finish(0);
                                            });
                                });
                            });
                },
                200);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 4;
    g_title = argv[1];
    g_seek_only = argc > 2 && std::string(argv[2]) == "seek";
    g_seeks = argc > 2 && std::string(argv[2]) == "seeks";
    g_cost = argc > 2 && std::string(argv[2]) == "cost";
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
                                if (g_seeks)
                                    later(1000, first_play);
                                else if (g_cost)
                                    later(1000, cost);
                                else if (g_seek_only)
                                    later(1000, seek);
                                else
                                    play_pause();
                            },
                            1800);
                });
    });
}
