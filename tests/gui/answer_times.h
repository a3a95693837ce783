#pragma once
// How long the main page takes to answer a click or a key sent through the
// display, as the probes that time it measure: from the moment the input was
// sent until the page's first listener heard it ("handled") and until the
// frame after its handlers ran was drawn ("painted"), and how much of that its
// threads waited for a processor other programs held ("waited"), in ms.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/answer_waits.h"
#include "gui/probe_support.h"

namespace probe {

// Listens, once per page, for every input of `type` before any handler of
// the page, and forgets the last one heard.
inline std::string arm_answer_watch(const std::string& type) {
    const std::string quoted = nlohmann::json(type).dump();
    return "window.__answers = window.__answers || {};"
           " if (!window.__answers.watched) { window.__answers.watched = true;"
           " for (const type of ['click', 'keydown']) document.addEventListener(type, () => {"
           " const heard = {handled: Date.now()}; window.__answers[type] = heard;"
           " requestAnimationFrame(() => setTimeout(() => { heard.painted = Date.now(); }, 0)); }, true); }"
           " window.__answers[" +
           quoted + "] = null;";
}

// Sends one input with `send` once the watch is armed, then gives `then` its waits.
inline void timed_input(const std::string& type, std::function<bool()> send,
                        std::function<void(const nlohmann::json&)> then) {
    poll(
            arm_answer_watch(type) + " return true;", [](const nlohmann::json& v) { return v == true; },
            [=](const nlohmann::json&) {
                const auto waits = std::make_shared<AnswerWaits>();
                const double sent = now_ms();
                if (!send()) finish(1);
                poll(
                        "const a = window.__answers[" + nlohmann::json(type).dump() +
                                "]; return a && a.painted ? a : null;",
                        [](const nlohmann::json& v) { return v.is_object(); },
                        [=](const nlohmann::json& got) {
                            const double painted = got["painted"].get<double>();
                            then({{"handled", got["handled"].get<double>() - sent},
                                  {"painted", painted - sent},
                                  {"waited", waits->waited(sent, painted)}});
                        },
                        600);
            });
}

// A click in the middle of what the page script `where` finds (it returns
// {x, y}, or null until the element is there).
inline void timed_click(const std::string& where, std::function<void(const nlohmann::json&)> then) {
    poll(
            where, [](const nlohmann::json& v) { return v.is_object(); },
            [=](const nlohmann::json& at) {
                timed_input(
                        "click", [at] { return click_page("main", at["x"].get<double>(), at["y"].get<double>()); },
                        then);
            });
}

// A key of that X keysym name to the window with the focus.
inline void timed_key(const std::string& keysym, std::function<void(const nlohmann::json&)> then) {
    timed_input(
            "keydown",
            [keysym] {
                press_key(keysym);
                return true;
            },
            then);
}

// The script that finds the middle of the first element matching a CSS selector.
inline std::string middle_of(const std::string& selector) {
    return "const e = document.querySelector(" + nlohmann::json(selector).dump() +
           "); if (!e) return null; const r = e.getBoundingClientRect();"
           " return {x: r.left + r.width / 2, y: r.top + r.height / 2};";
}

}  // namespace probe
