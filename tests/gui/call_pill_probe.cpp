// Walks the call pill through its states in the real window with the
// product's shell, each brought about as the program does it: the detector's
// prompt, a recording's indicators and events, the page's own expand command,
// a warning, a region recording, the stop, the result and a capture countdown
// over it.
// For each state it prints one step {"text", "skip"} (the card's text, and
// the rectangle in CSS pixels of a "Не писать" button when there is one),
// then waits for "<state>.taken" in the folder given first.
// With "fold <clicks>" it shows the prompt, then a recording's pill, and
// clicks the pill's chevron as a user does, that many times: after each
// click one step "fold_<n>" {"open"} once the page has drawn it, then it
// waits for "fold_<n>.taken".
//   velmora_call_pill_probe <handover folder> [fold <clicks>]
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_window.h"
#include "calls/indicators.h"
#include "calls/warning.h"
#include "config/config.h"
#include "events/events.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "regionframe/state.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct PillState {
    std::string name;
    std::function<void()> native;  // what the program does, off the GTK thread
    std::string drawn;             // a script's condition: the page has drawn the state
};

// Runs `body` in the pill's page, on the GTK thread, until it answers true.
void in_pill(
        const std::string& body, std::function<void()> then = [] {}) {
    probe::later(0, [=] {
        probe::poll_window(
                "call", body, [](const json& v) { return v == true; }, [then](const json&) { then(); });
    });
}

// The detector's prompt: the window, then the announcement once its page is up
// (a released pill is built anew).
void prompt(const json& detected) {
    calls::open_call_prompt(lib::app());
    in_pill("return document.documentElement.dataset.ready === '1';",
            [detected] { events::emit("call:detected", detected); });
}

void show_recording(const std::string& app, bool picture, const json& started) {
    calls::show_recording_indicators(lib::app(), config::load(), app, picture, false);
    events::emit("call:started", started);
}

const std::vector<PillState> kStates = {
        {"ask",
         [] {
             prompt({{"ask", true}, {"app", "Zoom"}, {"exe", "zoom.exe"}});
         },
         "text.includes('Записать?')"},
        {"idle",
         [] {
             prompt({{"ask", false}, {"app", "Telegram"}, {"exe", "telegram.exe"}});
         },
         "text.includes('Запись не ведётся.')"},
        {"recording",
         [] {
             show_recording("Zoom", false, {{"app", "Zoom"}, {"video", false}, {"mode", "audio"}, {"mic", true}});
             events::emit("call:state", {{"elapsed_sec", 754}, {"video_bytes", 0}, {"voices", 3}});
             events::emit("call:mic_level", {{"level", 0.3}});
         },
         "text.includes('12:3')"},
        {"expanded",
         [] {
             events::emit("call:line", {{"side", "other"}, {"text", "Давайте начнём с плана на неделю."}});
             events::emit("call:line", {{"side", "me"}, {"text", "Да, я подготовил список."}});
             // The chevron sends the page's own command, which resizes the window.
             in_pill("document.getElementById('expand').click(); return true;");
         },
         "!document.getElementById('card').classList.contains('compact') && text.includes('Вы:')"},
        {"paused",
         [] {
             in_pill("document.getElementById('expand').click(); return true;", [] {
                 events::emit("call:paused", {{"paused", true}, {"elapsed_sec", 800}});
             });
         },
         "text.includes('13:20')"},
        {"warning",
         [] {
             events::emit("call:paused", {{"paused", false}, {"elapsed_sec", 801}});
             // A warning, a line that folds it away and the next warning on
             // each other's heels, as a sound server that goes and comes
             // back brings them: each grows or shrinks the pill from where
             // the last one put it.
             calls::emit_warning(nullptr, "mic_lost", "Микрофон пропал — пишется тишина, пока он не появится.");
             calls::update_call_window(lib::app(), calls::CallWindowLayout::Collapsed);
             calls::emit_warning(nullptr, "silence", "Собеседника не слышно уже минуту — проверьте звук.");
         },
         "text.includes('Собеседника не слышно')"},
        {"region",
         [] {
             regionframe::set_state(regionframe::RegionState{1, 400, 300, 960, 540});
             show_recording("", true, {{"app", ""}, {"video", true}, {"mode", "region"}, {"mic", false}});
             events::emit("call:state", {{"elapsed_sec", 65}, {"video_bytes", 48000000}, {"voices", 0}});
         },
         "text.includes('1:0')"},
        {"saving",
         [] {
             // The tail of a stop: indicators down, then the pill's stop layout.
             calls::take_down_indicators(lib::app());
             events::emit("call:stopping", json::object());
             calls::update_call_window(lib::app(), calls::CallWindowLayout::Stopping);
         },
         "text.includes('Собираю видео и расшифровку')"},
        {"text_saved",
         [] {
             events::emit("call:text_saved", {{"app", ""}, {"video", true}});
             calls::update_call_window(lib::app(), calls::CallWindowLayout::Card);
         },
         "text.includes('Собираю ролик')"},
        {"saved",
         [] {
             events::emit("call:saved",
                          {{"app", "Zoom"}, {"minutes", 14}, {"lines", 86}, {"video", nullptr}, {"call", true}});
             calls::update_call_window(lib::app(), calls::CallWindowLayout::Card);
         },
         "text.includes('Созвон закончен')"},
        {"countdown",
         [] {
             events::emit_to("call", "countdown:start",
                             {{"left_ms", 3000}, {"total_ms", 3000}, {"title", "Запись экрана"}, {"region", false}});
         },
         "text.includes('Отмена')"},
};

// The card's text, and the "Не писать" button's rectangle, once `drawn` holds.
std::string shown_when(const std::string& drawn) {
    return "const card = document.getElementById('card'); const text = card.innerText;"
           "if (!card.classList.contains('on') || !(" +
           drawn +
           ")) return null;"
           "const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Не писать');"
           "const r = b && b.getBoundingClientRect();"
           "return {text, skip: r && r.width ? [r.x, r.y, r.width, r.height] : null};";
}

void wait_taken(const fs::path& dir, const std::string& name, std::function<void()> next) {
    auto check = std::make_shared<std::function<void(int)>>();
    *check = [=](int tries) {
        if (fs::exists(dir / (name + ".taken"))) return next();
        if (tries <= 0) {
            probe::print("timeout", name);
            probe::finish(1);
        }
        probe::later(100, [=] { (*check)(tries - 1); });
    };
    (*check)(900);
}

// Brings `state` about, prints its step once it is drawn and goes on with
// `next` once the test has taken it.
void show_state(const fs::path& dir, const PillState& state, std::function<void()> next) {
    std::thread([=] {
        state.native();
        probe::later(100, [=] {
            probe::poll_window(
                    "call", shown_when(state.drawn), [](const json& v) { return v.is_object(); },
                    [=](const json& shown) {
                        probe::print(state.name, shown);
                        wait_taken(dir, state.name, next);
                    });
        });
    }).detach();
}

void walk(const fs::path& dir, size_t i) {
    if (i >= kStates.size()) probe::finish(0);
    show_state(dir, kStates[i], [=] { walk(dir, i + 1); });
}

// Click `n` of `clicks` on the chevron: an even one opens the text, an odd one folds it.
void click_chevron(const fs::path& dir, int n, int clicks) {
    if (n >= clicks) probe::finish(0);
    const bool opens = n % 2 == 0;
    probe::poll_window(
            "call",
            "const r = document.getElementById('expand').getBoundingClientRect();"
            "return r.width ? [r.x + r.width / 2, r.y + r.height / 2] : null;",
            [](const json& v) { return v.is_array(); },
            [=](const json& at) {
                if (!probe::click_page("call", at[0].get<double>(), at[1].get<double>())) {
                    probe::print("timeout", "the pill is not shown");
                    probe::finish(1);
                }
                const std::string drawn = std::string(
                                                  "return document.getElementById('card').classList.contains("
                                                  "'compact') === ") +
                                          (opens ? "false;" : "true;");
                probe::poll_window(
                        "call", drawn, [](const json& v) { return v == true; },
                        [=](const json&) {
                            const std::string name = "fold_" + std::to_string(n);
                            probe::print(name, {{"open", opens}});
                            wait_taken(dir, name, [=] { click_chevron(dir, n + 1, clicks); });
                        });
            });
}

// The detector's prompt first: the recording's events reach a page that is up.
void fold(const fs::path& dir, int clicks) {
    const auto named = [](const std::string& name) {
        return *std::find_if(kStates.begin(), kStates.end(),
                             [&](const PillState& state) { return state.name == name; });
    };
    show_state(dir, named("ask"), [=] { show_state(dir, named("recording"), [=] { click_chevron(dir, 0, clicks); }); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    static const fs::path dir = argv[1];
    static const int clicks = argc > 3 && std::string(argv[2]) == "fold" ? std::atoi(argv[3]) : 0;
    return probe::run_main_window("call", [] {
        lib::app().minimize_window("main");
        if (clicks > 0)
            fold(dir, clicks);
        else
            walk(dir, 0);
    });
}
