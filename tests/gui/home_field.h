#pragma once
// The main page's Home screen and its "Файл, ссылка…" field as the probes
// that work it reach them.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"

namespace probe {

// The page's program, as `t`, for a script run in the page.
inline constexpr const char* kHomeApp = "const { App } = await import('./src/app.js'); const t = App.instance;";
inline constexpr const char* kLinkField = "document.querySelector('textarea[placeholder^=\"Файл, ссылка\"]')";

// Runs `next` once the program is up on Home with its field.
inline void on_home(std::function<void()> next) {
    poll(
            std::string(kHomeApp) +
                    "return document.documentElement.dataset.app === 'ready' && !!t &&"
                    " t.state.screen === 'home' && !!" +
                    kLinkField + ";",
            [](const nlohmann::json& v) { return v == true; }, [next](const nlohmann::json&) { next(); });
}

// Puts `text` in the field as a paste would (given the focus first when
// `focus`), then runs `next` once the field has the focus.
inline void paste_in_field(const std::string& text, bool focus, std::function<void()> next) {
    poll(
            std::string(focus ? kHomeApp : "") + "const f = " + kLinkField + ";" + (focus ? " f.focus();" : "") +
                    " const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
                    " set.call(f, " +
                    nlohmann::json(text).dump() +
                    "); f.dispatchEvent(new Event('input', {bubbles: true})); return document.activeElement === f;",
            [](const nlohmann::json& v) { return v == true; }, [next](const nlohmann::json&) { next(); });
}

}  // namespace probe
