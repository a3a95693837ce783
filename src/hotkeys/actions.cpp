/*
 * Works out which combination each row of the constant action table has under given settings, and
 * judges whether a combination may be taken globally. The stored text wins over the row's default,
 * and the map of all bindings is built from that same rule. The dictation mode is read from the
 * settings in a similar way, with a fallback for anything unknown.
 */
#include "hotkeys/actions.h"

#include <charconv>
#include <vector>

#include "config/config.h"
#include "lib/text.h"

namespace hotkeys {
namespace {

// Cuts at every plus, so "Ctrl + Shift+A" gives "ctrl", "shift", "a". Empty input still gives one
// empty token, which is why callers may use back() unchecked.
std::vector<std::string> tokens_of(std::string_view combo) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto plus = combo.find('+', from);
        out.push_back(
                text::lower_ascii(text::trim(combo.substr(from, plus == std::string_view::npos ? plus : plus - from))));
        if (plus == std::string_view::npos) return out;
        from = plus + 1;
    }
}

bool is_f_key(const std::string& key) {
    if (key.size() < 2 || key[0] != 'f') return false;
    int n = 0;
    const auto* end = key.data() + key.size();
    const auto [ptr, ec] = std::from_chars(key.data() + 1, end, n);
    // The number must fill the rest of the token: "f12" passes, "f12x" leaves ptr short of the end
    // and "f25" is out of range.
    return ec == std::errc() && ptr == end && n >= 1 && n <= MAX_F_KEY;
}

}  // namespace

const HotkeyAction* find_action(std::string_view action) {
    for (const auto& row : CONFIGURABLE)
        if (row.action == action) return &row;
    // A found row points into the constant table, so it stays valid for the whole run; null means
    // an unknown name.
    return nullptr;
}

std::optional<std::string> binding(const nlohmann::json& settings, const HotkeyAction& row) {
    std::string combo = std::string(row.default_combo);
    if (const auto stored = config::get_str(settings, row.config_key)) {
        const auto trimmed = text::trim(*stored);
        // Blank stored text falls back to the default; switching off a row that has a default
        // takes the word "none".
        if (!trimmed.empty()) combo = trimmed;
    }
    if (combo.empty() || text::lower_ascii(combo) == NONE) return std::nullopt;
    return combo;
}

std::map<std::string, std::string> bindings(const nlohmann::json& settings) {
    std::map<std::string, std::string> out;
    for (const auto& row : CONFIGURABLE) out[std::string(row.action)] = binding(settings, row).value_or("");
    return out;
}

std::map<std::string, std::string> defaults() {
    std::map<std::string, std::string> out;
    for (const auto& row : CONFIGURABLE) out[std::string(row.action)] = std::string(row.default_combo);
    return out;
}

bool passes_bare_key_check(std::string_view combo) {
    static constexpr std::string_view kModifiers[] = {"ctrl", "alt", "super", "meta", "win", "command", "cmd"};
    const auto tokens = tokens_of(combo);
    for (const auto& t : tokens)
        for (const auto m : kModifiers)
            if (t == m) return true;
    static constexpr std::string_view kServiceKeys[] = {"end",    "home",     "pause",      "insert",
                                                        "pageup", "pagedown", "scrolllock", "printscreen"};
    // Shift is not among the modifiers, so "shift+a" fails here while "shift+PrintScreen" passes
    // on its last token.
    const auto& key = tokens.back();
    for (const auto k : kServiceKeys)
        if (key == k) return true;
    return is_f_key(key);
}

HotkeyMode mode_of(const nlohmann::json& settings) {
    const auto* v = config::find(settings, "dictation.mode");
    if (v && v->is_string()) {
        if (*v == "hold") return HotkeyMode::Hold;
        if (*v == "toggle") return HotkeyMode::Toggle;
    }
    // A missing, non-text or unknown value ends up here.
    return HotkeyMode::Hybrid;
}

HotkeyMode current_mode() { return mode_of(config::load()); }

const char* mode_name(HotkeyMode mode) {
    switch (mode) {
        case HotkeyMode::Hold:
            return "hold";
        case HotkeyMode::Toggle:
            return "toggle";
        case HotkeyMode::Hybrid:
            return "hybrid";
    }
    return "hybrid";
}

}  // namespace hotkeys
