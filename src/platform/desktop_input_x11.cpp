// Our header first: Xlib defines "Status" as a macro.
#include "platform/desktop_input.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/x11_link.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Reads a single 32-bit item of the given type. A property that is missing, empty or of another
// type gives nullopt.
std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name, Atom type) {
    // True means look up only: an atom that nobody has created yet cannot be set on any window,
    // and none is created here.
    const Atom prop = XInternAtom(d, name, True);
    if (prop == None) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> out;
    // Xlib hands back format-32 data as an array of long, even where long is 64 bits wide, hence
    // the cast to unsigned long.
    if (data && count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
}

KeyCode code_of(Display* d, KeySym sym) { return XKeysymToKeycode(d, sym); }

// Queues a press and a release; the caller has to sync for them to reach the server. Code 0 is
// what XKeysymToKeycode gives for a symbol the layout lacks.
lib::Result<void> tap(Display* d, KeyCode code) {
    if (code == 0) return lib::fail("клавиши нет на клавиатуре");
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    return {};
}

// Key codes with no symbols: typing maps characters onto them.
std::vector<KeyCode> spare_codes(Display* d) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    std::vector<KeyCode> spare;
    // The map is a flat table with `per` symbols for each code, starting at lo. With lo 8 and per
    // 7, code 10 owns entries 14 to 20. Walking down from hi puts the highest free codes first in
    // the result.
    for (int code = hi; code >= lo; --code) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            if (map[(code - lo) * per + i] != NoSymbol) empty = false;
        if (empty) spare.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return spare;
}

void map_code(Display* d, KeyCode code, KeySym sym) {
    // The symbol fills both the plain and the shifted position. With only one entry, X treats a
    // letter as a lower and upper case pair, so a lone "A" would type "a" without Shift.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, code, 2, syms, 1);
}

struct Chord {
    std::vector<KeySym> modifiers;
    KeySym key = NoSymbol;
};

// Modifiers are listed in the order they are pressed; press_paste releases them in reverse.
Chord chord_of(PasteKeys keys) {
    switch (keys) {
        case PasteKeys::CtrlShiftV:
            return {{XK_Control_L, XK_Shift_L}, XK_v};
        case PasteKeys::ShiftInsert:
            return {{XK_Shift_L}, XK_Insert};
        case PasteKeys::CtrlV:
            break;
    }
    return {{XK_Control_L}, XK_v};
}

KeySym keysym_of(char32_t c) {
    if (c == U'\t') return XK_Tab;
    // Latin-1 keysyms equal their character codes. Other characters use X's Unicode range, so
    // U+0416 becomes 0x01000416.
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

}  // namespace

std::optional<FocusedWindow> active_window() {
    x11::Link link;
    if (!link.ok()) return std::nullopt;
    const auto id = cardinal_property(link.display(), link.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager may set the property to 0 when no window has focus.
    if (!id || *id == 0) return std::nullopt;
    FocusedWindow w{*id, 0};
    const auto pid = cardinal_property(link.display(), static_cast<Window>(*id), "_NET_WM_PID", XA_CARDINAL);
    // A window manager may go on naming a window that has closed.
    if (link.sync_error() == BadWindow) return std::nullopt;
    if (pid) w.pid = static_cast<std::uint32_t>(*pid);
    return w;
}

std::string process_exe(std::uint32_t pid) {
    if (pid == 0) return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length. Zero or a
    // negative result covers a process that is gone or belongs to another user.
    const auto n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> window_class(std::uint64_t window) {
    x11::Link link;
    if (!link.ok()) return {};
    XClassHint hint{};
    std::vector<std::string> out;
    if (XGetClassHint(link.display(), static_cast<Window>(window), &hint)) {
        if (hint.res_name) out.emplace_back(hint.res_name);
        if (hint.res_class) out.emplace_back(hint.res_class);
        // Xlib allocates both strings separately and leaves them to the caller; the vector already
        // holds its own copies.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    (void)link.sync_error();
    return out;
}

bool modifier_keys_down() {
    x11::Link link;
    if (!link.ok()) return false;
    char keys[32] = {};
    XQueryKeymap(link.display(), keys);
    for (const KeySym sym : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R, XK_Super_L,
                             XK_Super_R, XK_Meta_L, XK_Meta_R}) {
        const KeyCode code = code_of(link.display(), sym);
        // The server reports 256 keys as one bit each: code 37 is bit 5 of byte 4. Code 0 marks a
        // modifier missing from the layout and is skipped.
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
}

lib::Result<void> press_paste(PasteKeys keys) {
    x11::Link link;
    if (!link.ok()) return lib::fail("нет дисплея X11");
    Display* d = link.display();
    const auto [modifiers, key] = chord_of(keys);
    std::vector<KeyCode> held;
    for (const KeySym sym : modifiers) held.push_back(code_of(d, sym));
    const KeyCode code = code_of(d, key);
    // All keys are resolved before any is pressed, so a layout lacking one of them cannot leave a
    // modifier stuck down.
    if (code == 0 || std::ranges::find(held, 0) != held.end()) return lib::fail("клавиш вставки нет на клавиатуре");
    for (const KeyCode m : held) XTestFakeKeyEvent(d, m, True, CurrentTime);
    (void)tap(d, code);
    for (auto m = held.rbegin(); m != held.rend(); ++m) XTestFakeKeyEvent(d, *m, False, CurrentTime);
    if (const int error = link.sync_error(); error != 0) return lib::fail(x11::error_text(d, error));
    return {};
}

// Works in stretches holding at most as many distinct characters as there are spare keys. With two
// spare keys, "abca" is typed as "ab" and then "ca". At least one key is free, so each pass
// consumes at least one character.
lib::Result<void> type_chars(std::u32string_view chars) {
    x11::Link link;
    if (!link.ok()) return lib::fail("нет дисплея X11");
    Display* d = link.display();
    const auto spare = spare_codes(d);
    if (spare.empty()) return lib::fail("нет свободной клавиши для набора текста");
    std::size_t from = 0;
    while (from < chars.size()) {
        // Every character of a stretch gets its own key before any is
        // pressed: clients re-read the key map on the mapping notice, and a
        // key reused at once could still be read with its old symbol.
        std::map<char32_t, KeyCode> keys;
        std::size_t to = from;
        for (; to < chars.size(); ++to) {
            const char32_t c = chars[to];
            // Line feeds need no spare key, since Return is on the layout already. Repeats share
            // the key given to their first occurrence, which is why this test comes before the one
            // for a full set.
            if (c == U'\n' || keys.contains(c)) continue;
            if (keys.size() == spare.size()) break;
            const KeyCode code = spare[keys.size()];
            keys[c] = code;
            map_code(d, code, keysym_of(c));
        }
        // The new mappings must reach the server before the pause starts, which gives clients time
        // to pick them up.
        XSync(d, False);
        std::this_thread::sleep_for(60ms);
        for (std::size_t i = from; i < to; ++i) {
            const KeyCode code = chars[i] == U'\n' ? code_of(d, XK_Return) : keys[chars[i]];
            (void)tap(d, code);
            XSync(d, False);
        }
        // Clients may translate a key event some time after it was sent, so the mappings stay in
        // place a little longer before they are cleared.
        std::this_thread::sleep_for(60ms);
        // Clearing the keys makes them count as spare again for a later call.
        for (const auto& [c, code] : keys) map_code(d, code, NoSymbol);
        XSync(d, False);
        from = to;
    }
    // Errors are looked at only after the last stretch, so a failed request does not skip the
    // clearing of the keys.
    if (const int error = link.sync_error(); error != 0) return lib::fail(x11::error_text(d, error));
    return {};
}

}  // namespace platform
