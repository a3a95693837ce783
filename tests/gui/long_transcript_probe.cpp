// Follows the job of the file named by the first argument, sent through the
// "Файл, ссылка…" field on Home, on to its entry in History: while its words
// stream in on the job screen, and once the window was opened anew and the
// entry opened from History, it keeps the most the web processes held in
// memory and times clicks and keys sent through the display. In the opened
// entry it types the second argument into the search of the transcript key
// by key, goes to the next match and back with Enter, and types a letter
// into the line of the first match in the segment editor. Prints one JSON line per step and ends with 0:
// "streaming" (the job screen shows the first lines), "stream answers" (the
// waits of clicks and keys while the words came in, and the job's state after
// them), "stream" (the most memory until the job ended), "first text" (ms from
// the click on the entry's row until the frame with its first line was drawn), "opened
// answers" (clicks on the side panel's switch), "typed" (the search's keys),
// "found" (the search's label and its current match, after the word, at the
// next match and back at the first, and the waits of both Enter keys),
// "edited" (the waits of the clicks into the segment editor and of the letter
// typed, and what the lines hold then) and "opened" (the most memory since the
// window was opened anew).
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "gui/answer_times.h"
#include "gui/home_field.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "support/web_processes.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;
using Then = std::function<void(const nlohmann::json&)>;
using Step = std::function<void(Then)>;

std::string g_file;
std::string g_word;
std::atomic<double> g_peak{0};

const std::string kApp = probe::kHomeApp;
// Looks, 100 ms apart, for the job's end: within the test's own time limit.
constexpr int kJobEndTries = 4000;
const std::string kJobState =
        kApp +
        "const j = t.activeJob && t.activeJob();"
        " return {screen: t.state.screen, status: j ? j.status : null, lines: j && j.transcript ? j.transcript.length :"
        " 0};";

// The most the web processes hold, read ten times a second from here on;
// which processes they are is looked up once a second, a read of all of /proc.
void watch_memory() {
    std::thread([] {
        std::vector<pid_t> web;
        for (int tick = 0;; ++tick) {
            if (tick % 10 == 0) web = testsupport::web_processes(::getpid());
            const double now = testsupport::resident_bytes(web);
            double was = g_peak.load();
            while (now > was && !g_peak.compare_exchange_weak(was, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

double peak_mb_since_last() { return g_peak.exchange(0) / (1024.0 * 1024.0); }

// Runs the steps one after another; `then` gets what each gave.
void in_turn(std::shared_ptr<std::vector<Step>> steps, std::size_t i, std::shared_ptr<nlohmann::json> got, Then then) {
    if (i == steps->size()) return then(*got);
    (*steps)[i]([=](const nlohmann::json& one) {
        got->push_back(one);
        in_turn(steps, i + 1, got, then);
    });
}
void in_turn(std::vector<Step> steps, Then then) {
    in_turn(std::make_shared<std::vector<Step>>(std::move(steps)), 0,
            std::make_shared<nlohmann::json>(nlohmann::json::array()), std::move(then));
}

Step click(const std::string& selector) {
    return [selector](Then then) { probe::timed_click(probe::middle_of(selector), then); };
}
Step key(const std::string& keysym) {
    return [keysym](Then then) { probe::timed_key(keysym, then); };
}
std::vector<Step> switch_clicks() { return {click("button[title=\"Инфо\"]"), click("button[title=\"Спикеры\"]")}; }

// The search's label, whether its current match stands inside the transcript's view, and for a failure's
// message where the view stands and which rows of the list are drawn.
const std::string kFound =
        "const label = document.querySelector('[data-find-label]').textContent;"
        " const m = document.querySelector('[data-transcript] mark[data-current=\"1\"]');"
        " const area = document.querySelector('[data-transcript]'); const view = area.getBoundingClientRect();"
        " const r = m && m.getBoundingClientRect(); const rows = [...area.querySelectorAll('[data-row]')];"
        " return {label, inside: !!r && r.top >= view.top && r.bottom <= view.bottom, text: m ? m.textContent : null,"
        " top: area.scrollTop, height: area.scrollHeight,"
        " drawn: rows.length ? [rows[0].dataset.row, rows[rows.length - 1].dataset.row] : []};";

// Waits until the label begins with `label_start` and the current match is in view.
void found(const std::string& label_start, Then then) {
    poll(
            kFound,
            [label_start](const nlohmann::json& v) {
                return v.is_object() && v["label"].get<std::string>().starts_with(label_start) && v["inside"] == true;
            },
            then);
}

// In the segment editor, a letter typed into the line shown with the first match: the focused editor's text stands
// in its line as it is, and one line holds the letter.
void edit_a_line() {
    const std::string word = nlohmann::json(g_word).dump();
    const std::string editor =
            "const area = document.querySelector('[data-transcript]').getBoundingClientRect();"
            " const e = [...document.querySelectorAll('[data-transcript] [role=\"textbox\"]')].find((b) => {"
            " const r = b.getBoundingClientRect(); return b.textContent.includes(" +
            word +
            ") && r.bottom > area.top && r.top < area.bottom; });"
            " if (!e) return null; const r = e.getBoundingClientRect();"
            " return {x: r.left + r.width / 2, y: (Math.max(r.top, area.top) + Math.min(r.bottom, area.bottom)) / 2};";
    const Step into_editor = [editor](Then then) { probe::timed_click(editor, then); };
    in_turn({click("[data-view=\"segments\"]"), into_editor, key("x")}, [](const nlohmann::json& waits) {
        poll(
                kApp + "const e = document.activeElement;"
                       " if (!e || e.getAttribute('role') !== 'textbox' || !e.textContent.includes('x')) return null;"
                       " const lines = t.activeJob().transcript.filter((l) => l.text.includes('x'));"
                       " return {lines: lines.length, holds: lines.length === 1 && "
                       "lines[0].text.includes(e.textContent),"
                       " piece: e.textContent.length, line: lines.length ? lines[0].text.length : 0};",
                [](const nlohmann::json& v) { return v.is_object(); },
                [waits](const nlohmann::json& edited) {
                    print("edited", {{"answers", waits}, {"result", edited}});
                    print("opened", {{"peak_mb", peak_mb_since_last()}});
                    finish(0);
                });
    });
}

// Types the word into the search, then goes to the next match and back with Enter.
void search() {
    std::vector<Step> typing = {click("input[aria-label=\"Поиск по расшифровке\"]")};
    for (const char c : g_word) typing.push_back(key(std::string(1, c)));
    in_turn(typing, [](const nlohmann::json& waits) {
        print("typed", waits);
        found("1/", [](const nlohmann::json& first) {
            probe::timed_key("Return", [first](const nlohmann::json& enter) {
                found("2/", [first, enter](const nlohmann::json& next) {
                    probe::timed_key("Return", [first, enter, next](const nlohmann::json& again) {
                        found("1/", [first, enter, next, again](const nlohmann::json& back) {
                            print("found",
                                  {{"first", first}, {"next", next}, {"back", back}, {"enter", {enter, again}}});
                            edit_a_line();
                        });
                    });
                });
            });
        });
    });
}

// Clicks the entry's row in History and waits for its first drawn line.
void open_entry() {
    poll(
            kApp +
                    "if (!t || document.documentElement.dataset.app !== 'ready') return null;"
                    " if (t.state.screen !== 'history') t.goHistory();"
                    " window.__firstText = null;"
                    " const look = () => { const line = document.querySelector('[data-transcript] [data-idx]');"
                    " if (line && line.textContent.trim()) setTimeout(() => { window.__firstText = Date.now(); }, 0);"
                    " else requestAnimationFrame(look); };"
                    " requestAnimationFrame(look);" +
                    probe::middle_of(".history-row"),
            [](const nlohmann::json& v) { return v.is_object(); },
            [](const nlohmann::json& at) {
                const double sent = probe::now_ms();
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>())) finish(1);
                poll(
                        "return window.__firstText;", [](const nlohmann::json& v) { return v.is_number(); },
                        [sent](const nlohmann::json& drawn) {
                            print("first text", drawn.get<double>() - sent);
                            in_turn(switch_clicks(), [](const nlohmann::json& waits) {
                                print("opened answers", waits);
                                search();
                            });
                        },
                        1200);
            });
}

// The main window closed and opened again, so its page reads the history anew.
void reopen() {
    lib::App& app = lib::app();
    if (auto gone = app.destroy_window(main_window::kLabel); !gone) {
        print("reopened", gone.error());
        finish(1);
    }
    later(1000, [&app] {
        (void)peak_mb_since_last();
        main_window::open(app, "окно открыто снова", std::nullopt);
        open_entry();
    });
}

void follow_stream() {
    poll(
            kJobState, [](const nlohmann::json& v) { return v.is_object() && v["screen"] == "job" && v["lines"] > 0; },
            [](const nlohmann::json& v) {
                print("streaming", v);
                std::vector<Step> inputs = switch_clicks();
                inputs.push_back(key("a"));
                inputs.push_back(key("b"));
                in_turn(inputs, [](const nlohmann::json& waits) {
                    poll(
                            kJobState, [](const nlohmann::json& v) { return v.is_object(); },
                            [waits](const nlohmann::json& state) {
                                print("stream answers", {{"answers", waits}, {"after", state}});
                                // On a loaded machine the sanitised job takes minutes to end.
                                poll(
                                        kJobState,
                                        [](const nlohmann::json& v) { return v.is_object() && v["status"] == "done"; },
                                        [](const nlohmann::json& done) {
                                            print("stream", {{"peak_mb", peak_mb_since_last()}, {"done", done}});
                                            reopen();
                                        },
                                        kJobEndTries);
                            });
                });
            },
            1500);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 4;
    g_file = argv[1];
    g_word = argv[2];
    return probe::run_main_window("длинная расшифровка", [] {
        probe::on_home([] {
            probe::paste_in_field(g_file, true, [] {
                watch_memory();
                later(300, [] {
                    probe::press_key("Return");
                    follow_stream();
                });
            });
        });
    });
}
