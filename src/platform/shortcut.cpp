/*
 * Parses a shortcut text into a modifier mask and an X keysym name. The text is cut at each plus
 * sign, and the pieces are trimmed, upper-cased and looked up first among the modifiers, then
 * among the keys. Spellings that mean the same map to the same value, which is what lets two
 * parsed shortcuts be compared field by field. The first piece that does not fit ends the parse
 * with an error.
 */
#include "platform/shortcut.h"

#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace platform {
namespace {

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    // An empty or all-blank piece has no first character to cut from; it becomes an empty string,
    // which the parser then refuses.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, and a plain char holding a UTF-8 byte can be
    // negative, hence the cast to unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Expects an upper-cased token. Nullopt means "not a modifier", not an error: the caller then
// tries the token as a key. The "Cmd or Ctrl" spellings give Ctrl, while plain CMD gives Super.
std::optional<unsigned> modifier_of(const std::string& token) {
    static const std::map<std::string, unsigned> table = {
            {"ALT", kModAlt},           {"OPTION", kModAlt},         {"CTRL", kModCtrl},
            {"CONTROL", kModCtrl},      {"SHIFT", kModShift},        {"SUPER", kModSuper},
            {"CMD", kModSuper},         {"COMMAND", kModSuper},      {"CMDORCTRL", kModCtrl},
            {"CMDORCONTROL", kModCtrl}, {"COMMANDORCTRL", kModCtrl}, {"COMMANDORCONTROL", kModCtrl},
    };
    const auto it = table.find(token);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The table is built on the first call and shared afterwards. It must be returned by reference,
// because key_of compares an iterator from one call with the end from another.
const std::map<std::string, std::string>& named_keys() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t = {
                {"NUMPADADD", "KP_Add"},
                {"NUMADD", "KP_Add"},
                {"NUMPADSUBTRACT", "KP_Subtract"},
                {"NUMSUBTRACT", "KP_Subtract"},
                {"NUMPADMULTIPLY", "KP_Multiply"},
                {"NUMMULTIPLY", "KP_Multiply"},
                {"NUMPADDIVIDE", "KP_Divide"},
                {"NUMDIVIDE", "KP_Divide"},
                {"NUMPADDECIMAL", "KP_Decimal"},
                {"NUMDECIMAL", "KP_Decimal"},
                {"NUMPADENTER", "KP_Enter"},
                {"NUMENTER", "KP_Enter"},
                {"NUMPADEQUAL", "KP_Equal"},
                {"NUMEQUAL", "KP_Equal"},
                {"NUMLOCK", "Num_Lock"},
                {"ARROWUP", "Up"},
                {"UP", "Up"},
                {"ARROWDOWN", "Down"},
                {"DOWN", "Down"},
                {"ARROWLEFT", "Left"},
                {"LEFT", "Left"},
                {"ARROWRIGHT", "Right"},
                {"RIGHT", "Right"},
                {"SPACE", "space"},
                {"ENTER", "Return"},
                {"TAB", "Tab"},
                {"ESCAPE", "Escape"},
                {"ESC", "Escape"},
                {"BACKSPACE", "BackSpace"},
                {"DELETE", "Delete"},
                {"INSERT", "Insert"},
                {"HOME", "Home"},
                {"END", "End"},
                {"PAGEUP", "Prior"},
                {"PAGEDOWN", "Next"},
                {"PRINTSCREEN", "Print"},
                {"SCROLLLOCK", "Scroll_Lock"},
                {"PAUSE", "Pause"},
                {"PAUSEBREAK", "Pause"},
                {"CAPSLOCK", "Caps_Lock"},
                {"BACKQUOTE", "grave"},
                {"`", "grave"},
                {"BACKSLASH", "backslash"},
                {"\\", "backslash"},
                {"BRACKETLEFT", "bracketleft"},
                {"[", "bracketleft"},
                {"BRACKETRIGHT", "bracketright"},
                {"]", "bracketright"},
                {"COMMA", "comma"},
                {",", "comma"},
                {"EQUAL", "equal"},
                {"=", "equal"},
                {"MINUS", "minus"},
                {"-", "minus"},
                {"PERIOD", "period"},
                {".", "period"},
                {"QUOTE", "apostrophe"},
                {"'", "apostrophe"},
                {"SEMICOLON", "semicolon"},
                {";", "semicolon"},
                {"SLASH", "slash"},
                {"/", "slash"},
                {"AUDIOVOLUMEUP", "XF86AudioRaiseVolume"},
                {"VOLUMEUP", "XF86AudioRaiseVolume"},
                {"AUDIOVOLUMEDOWN", "XF86AudioLowerVolume"},
                {"VOLUMEDOWN", "XF86AudioLowerVolume"},
                {"AUDIOVOLUMEMUTE", "XF86AudioMute"},
                {"VOLUMEMUTE", "XF86AudioMute"},
                {"MEDIAPLAY", "XF86AudioPlay"},
                {"MEDIAPAUSE", "XF86AudioPause"},
                {"MEDIAPLAYPAUSE", "XF86AudioPlay"},
                {"MEDIASTOP", "XF86AudioStop"},
                {"MEDIATRACKNEXT", "XF86AudioNext"},
        };
        // Letters map to the lower-case keysym, so "KeyA", "A" and "a" all give "a"; Shift is
        // carried by the mask alone.
        for (char c = 'A'; c <= 'Z'; ++c) {
            const std::string lower(1, static_cast<char>(c - 'A' + 'a'));
            t[std::string("KEY") + c] = lower;
            t[std::string(1, c)] = lower;
        }
        // The digit row and the keypad stay different keys: "5" and "Digit5" give "5", "Num5" and
        // "Numpad5" give "KP_5".
        for (char c = '0'; c <= '9'; ++c) {
            t[std::string("DIGIT") + c] = std::string(1, c);
            t[std::string(1, c)] = std::string(1, c);
            t[std::string("NUMPAD") + c] = std::string("KP_") + c;
            t[std::string("NUM") + c] = std::string("KP_") + c;
        }
        // "F" alone is still the letter from the loop above; only F1 to F24 are function keys.
        for (int f = 1; f <= 24; ++f) t["F" + std::to_string(f)] = "F" + std::to_string(f);
        return t;
    }();
    return table;
}

std::optional<std::string> key_of(const std::string& token) {
    const auto it = named_keys().find(token);
    if (it == named_keys().end()) return std::nullopt;
    return it->second;
}

}  // namespace

lib::Result<Shortcut> parse_shortcut(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t from = 0;
    for (;;) {
        // A plus is always a separator, never a key: "Ctrl++" splits into "Ctrl" and two empty
        // pieces and is refused. After a trailing plus, `from` equals the text's length, which
        // substr accepts and answers with an empty piece.
        const auto plus = text.find('+', from);
        tokens.push_back(
                trim(text.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from)));
        if (plus == std::string_view::npos) break;
        from = plus + 1;
    }
    Shortcut shortcut;
    // For "Shift + ctrl+a" the mask goes 1, then 3, and the key becomes "a", so id() gives "3+a";
    // "Ctrl+Shift+A" ends the same.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (token.empty()) return lib::fail("пустая часть комбинации");
        const auto up = upper(token);
        const bool last = i + 1 == tokens.size();
        if (const auto mod = modifier_of(up)) {
            if (last) return lib::fail("нет клавиши, одни модификаторы");
            // OR makes a repeated modifier harmless: "Ctrl+Control+A" equals "Ctrl+A".
            shortcut.modifiers |= *mod;
            continue;
        }
        const auto key = key_of(up);
        // The message quotes the token as the user typed it, not the upper-cased form.
        if (!key) return lib::fail("неизвестная клавиша «" + token + "»");
        // The key has to be the last piece, so at most one is ever stored; tokens[i + 1] exists
        // here because this is not the last.
        if (!last) return lib::fail("после клавиши «" + token + "» идёт ещё «" + tokens[i + 1] + "»");
        shortcut.key = *key;
    }
    return shortcut;
}

}  // namespace platform
