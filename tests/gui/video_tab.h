#pragma once
// How the probes of the video editor reach it as a user does: the program
// up in the main window, History, the entry's row, its "Видео" tab.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"

namespace probe {

// A page script: clicks the first element of `selector` whose text holds
// `text`; true once clicked.
inline std::string click_text(const std::string& selector, const std::string& text) {
    return "const el = [...document.querySelectorAll(" + nlohmann::json(selector).dump() +
           ")].find((e) => e.textContent.includes(" + nlohmann::json(text).dump() +
           ")); if (el) el.click(); return !!el;";
}

// Opens the entry titled `title` on its "Видео" tab, the program's component
// then `window.__app`; `on_history` runs once History is open, `next` once
// the tab was clicked.
inline void open_video_tab(const std::string& title, std::function<void()> on_history, std::function<void()> next) {
    const auto clicked = [](const nlohmann::json& v) { return v == true; };
    poll("const { App } = await import('./src/app.js'); window.__app = App.instance;"
         " return document.documentElement.dataset.app === 'ready' && !!App.instance;",
         clicked, [=](const nlohmann::json&) {
             poll(click_text("button[aria-label=\"История\"]", ""), clicked, [=](const nlohmann::json&) {
                 on_history();
                 poll(click_text(".history-row", title), clicked, [=](const nlohmann::json&) {
                     poll(click_text("[role=\"tab\"]", "Видео"), clicked, [=](const nlohmann::json&) { next(); });
                 });
             });
         });
}

}  // namespace probe
