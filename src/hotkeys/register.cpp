/*
 * Rebuilds the global shortcuts from the settings in one pass and explains each row that could not
 * be set. A row goes through its binding, the bare-key check, parsing, a search for duplicates and
 * the platform's registration, and the first step to refuse it writes its message. Results gather
 * in local maps and reach the shared state at the end, where the event handler looks up what was
 * registered.
 */
#include "hotkeys/register.h"

#include <mutex>

#include "config/config.h"
#include "hotkeys/actions.h"
#include "hotkeys/hotkey_state.h"
#include "lib/excerpt.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "logs/log.h"
#include "onboarding/onboarding.h"

namespace hotkeys {
namespace {

// Replaces each "{}" with the next value. Inserted text is not scanned again, so braces inside a
// user's combination stay literal, and placeholders beyond the last value are kept as they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto it = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0 && it != values.end()) {
            out += *it++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool is_fn(const std::string& combo) { return text::lower_ascii(combo) == "fn"; }

std::string as_log(const std::map<std::string, std::string>& failures) {
    std::string out = "{";
    for (const auto& [action, message] : failures) {
        if (out.size() > 1) out += ", ";
        out += "\"" + action + "\": \"" + message + "\"";
    }
    return out + "}";
}

void install_handler() {
    static std::once_flag installed;
    // Passes repeat, but the handler is set once per process; it asks for the app anew at each
    // event.
    std::call_once(installed, [] {
        platform::set_shortcut_handler([](const platform::Shortcut& shortcut, platform::KeyEvent event) {
            on_shortcut(lib::app(), shortcut, event);
        });
    });
}

}  // namespace

std::map<std::string, std::string> register_all(lib::App&) {
    install_handler();
    // Everything is released before the settings are read, so a row that was cleared or changed
    // does not keep its former key.
    platform::unregister_all_shortcuts();
    const auto settings = config::load();
    std::map<std::string, std::string> failures;
    std::map<std::string, int> registered;
    // During the first run no row is registered, and the empty maps still replace the stored ones.
    const bool wizard = onboarding::is_first_run(settings);
    // A missing setting reads as 0, which means dictation is off.
    const bool dictation_on = config::get_f64(settings, "dictation.enabled", 0) >= 0.5;
    if (!wizard && dictation_on) {
        if (const auto combo = binding(settings, CONFIGURABLE[0]); combo && is_fn(*combo))
            failures["dictate"] = "клавиша Fn доступна только на macOS";
    }
    for (const auto& row : CONFIGURABLE) {
        if (wizard) continue;
        if (row.index == 0 && !dictation_on) continue;
        const auto combo = binding(settings, row);
        if (!combo) continue;
        const std::string action(row.action);
        if (is_fn(*combo)) {
            // For dictation the message was already set before the loop, so row 0 is skipped here
            // without another.
            if (row.index != 0) failures[action] = "Fn назначается только диктовке";
            continue;
        }
        if (!passes_bare_key_check(*combo)) {
            failures[action] =
                    fill("«{}» не годится: нужен Ctrl, Alt или Super либо служебная клавиша (Pause, Insert, F-ряд)",
                         {text::excerpt(*combo)});
            continue;
        }
        const auto shortcut = platform::parse_shortcut(*combo);
        if (!shortcut) {
            failures[action] = fill("непонятная комбинация «{}» ({})",
                                    {text::excerpt(*combo), text::excerpt(shortcut.error(), 200)});
            continue;
        }
        // Of two rows with the same shortcut, the earlier in the table keeps it. The held index is
        // also used as a table position, so each row's index must equal its place in CONFIGURABLE.
        if (const auto held = registered.find(shortcut->id()); held != registered.end()) {
            failures[action] =
                    fill("«{}» уже стоит на «{}»", {text::excerpt(*combo), CONFIGURABLE[held->second].label});
            continue;
        }
        if (auto grabbed = platform::register_shortcut(*shortcut); !grabbed) {
            failures[action] = fill("«{}» занята другой программой ({})", {text::excerpt(*combo), grabbed.error()});
            continue;
        }
        // Recorded only after the platform accepted it, so a refused shortcut never blocks a later
        // row as a duplicate.
        registered[shortcut->id()] = row.index;
    }
    auto& state = lib::states().get<HotkeyState>();
    {
        std::lock_guard lock(state.registered_lock);
        state.registered = registered;
    }
    {
        std::lock_guard lock(state.failures_lock);
        state.failures = failures;
    }
    if (!failures.empty()) logs::warn("горячие клавиши: " + as_log(failures));
    return failures;
}

}  // namespace hotkeys
