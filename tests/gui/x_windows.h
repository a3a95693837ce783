#pragma once
// The desktop as the window tests look at it: windows by title, their place,
// _NET_WM_STATE, stacking and input shape; XTest moves and clicks; a picture
// of the whole screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace guitest {

namespace fs = std::filesystem;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.w << " × " << b.h << ")";
}

class X {
public:
    X() : display_(XOpenDisplay(nullptr)) { pass_over_vanished_windows(); }
    ~X() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    std::vector<Window> stacking() const {
        std::vector<Window> list;
        for (const auto v : cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
            list.push_back(static_cast<Window>(v));
        return list;
    }
    std::string name(Window w) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &after, &data);
        std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) XFree(data);
        return text;
    }
    // The window the window manager gives the keyboard to, or 0.
    Window active() const {
        const auto list = cardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return list.empty() ? 0 : static_cast<Window>(list.front());
    }
    // Asks the window manager to give `w` the keyboard, as a taskbar or a
    // window list does when its entry is clicked.
    void activate(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager: honoured whatever the window's focus history
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_, False);
    }
    Window find(const std::string& title) const {
        for (const auto w : stacking())
            if (name(w) == title) return w;
        return 0;
    }
    Box box(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    // Whether the screen is white or near it (a theme's window background,
    // every channel from 0xe0) all along the middle row of `b`.
    bool light_across(const Box& b) const {
        XImage* row = XGetImage(display_, DefaultRootWindow(display_), b.x, b.y + b.h / 2, std::max(1, b.w), 1,
                                AllPlanes, ZPixmap);
        if (!row) return false;
        bool light = true;
        for (int x = 0; x < b.w && light; x += 8) {
            const unsigned long p = XGetPixel(row, x, 0);
            light = (p >> 16 & 0xff) >= 0xe0 && (p >> 8 & 0xff) >= 0xe0 && (p & 0xff) >= 0xe0;
        }
        XDestroyImage(row);
        return light;
    }
    // How many pixels of `b` on the screen (the part of it on the desktop)
    // are not `rgb` within `tolerance` on each channel, leaving out those
    // inside `skip`.
    std::size_t pixels_unlike(const Box& b, std::uint32_t rgb, int tolerance, const std::optional<Box>& skip) const {
        XWindowAttributes root{};
        XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
        const int left = std::max(b.x, 0), top = std::max(b.y, 0);
        const int right = std::min(b.x + b.w, root.width), bottom = std::min(b.y + b.h, root.height);
        if (left >= right || top >= bottom) return 0;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), left, top, static_cast<unsigned>(right - left),
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (!image) return static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top);
        const auto near = [tolerance](unsigned long a, unsigned long b) {
            return std::abs(static_cast<int>(a & 0xff) - static_cast<int>(b & 0xff)) <= tolerance;
        };
        std::size_t unlike = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                if (skip && x >= skip->x && x < skip->x + skip->w && y >= skip->y && y < skip->y + skip->h) continue;
                const unsigned long p = XGetPixel(image, x - left, y - top);
                if (!near(p >> 16, rgb >> 16) || !near(p >> 8, rgb >> 8) || !near(p, rgb)) ++unlike;
            }
        XDestroyImage(image);
        return unlike;
    }
    std::vector<std::string> states(Window w) const { return atom_names(w, "_NET_WM_STATE"); }
    // What the window manager lets the user do with the window.
    std::vector<std::string> allowed_actions(Window w) const { return atom_names(w, "_NET_WM_ALLOWED_ACTIONS"); }
    std::vector<std::string> atom_names(Window w, const char* property) const {
        std::vector<std::string> names;
        for (const auto atom : cardinals(w, property, XA_ATOM)) {
            char* n = XGetAtomName(display_, static_cast<Atom>(atom));
            names.emplace_back(n ? n : "");
            if (n) XFree(n);
        }
        return names;
    }
    std::vector<Box> input_shape(Window w) const { return shape(w, ShapeInput); }
    // What of the window is drawn.
    std::vector<Box> bounding_shape(Window w) const { return shape(w, ShapeBounding); }
    std::vector<Box> shape(Window w, int kind) const {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display_, w, kind, &count, &ordering);
        std::vector<Box> boxes;
        for (int i = 0; i < count; ++i) boxes.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        if (rects) XFree(rects);
        return boxes;
    }
    void move(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void click(int x, int y) const {
        move(x, y);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    // The wheel turned over a point: `notches` towards the user (scrolling
    // down), or away from the user when negative.
    void wheel(int x, int y, int notches) const {
        move(x, y);
        const unsigned button = notches > 0 ? 5 : 4;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        XSync(display_, False);
    }

    // The modifiers held, `key` pressed and let go, as the user presses a combination.
    void press(const std::vector<KeySym>& modifiers, KeySym key) const {
        for (const auto m : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
        XSync(display_, False);
    }

    // Types UTF-8 `text` of any script ("\b" takes a letter back), a key
    // every `pause` as a user types: each character is put on the last key
    // code for its press, as typing tools do. That code stays so mapped: the
    // program reads a key's letter when it takes the key, perhaps after the
    // call, and no key of the test's display has that code.
    void type_text(const std::string& text, std::chrono::milliseconds pause) const {
        int low = 0, high = 0;
        XDisplayKeycodes(display_, &low, &high);
        const auto spare = static_cast<KeyCode>(high);
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += length;
            KeySym sym = point == '\b' ? XK_BackSpace : point < 0x100 ? point : 0x01000000 | point;
            XChangeKeyboardMapping(display_, spare, 1, &sym, 1);
            XSync(display_, False);
            XTestFakeKeyEvent(display_, spare, True, CurrentTime);
            XTestFakeKeyEvent(display_, spare, False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(pause);
        }
    }

    // The windows under the pointer from the root down, as "id name" lines.
    std::string under_pointer() const {
        std::string chain;
        Window at = DefaultRootWindow(display_);
        for (int depth = 0; at != None && depth < 16; ++depth) {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(display_, at, &root, &child, &rx, &ry, &wx, &wy, &mask)) break;
            chain += std::to_string(at) + " " + name(at) + "\n";
            at = child;
        }
        return chain;
    }

private:
    // A window looked at may be gone by the time the server reads the
    // request (a test samples windows that come and go): that is no failure
    // of the test, while any other error still ends it as Xlib's own handler does.
    static void pass_over_vanished_windows() {
        static const XErrorHandler fatal = XSetErrorHandler(+[](Display* d, XErrorEvent* e) -> int {
            if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
            return fatal(d, e);
        });
    }

    std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 4096, False, type, &actual,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }
    Display* display_;
};

inline Box bounding(const std::vector<Box>& boxes) {
    if (boxes.empty()) return {};
    int left = boxes[0].x, top = boxes[0].y, right = left + boxes[0].w, bottom = top + boxes[0].h;
    for (const auto& b : boxes) {
        left = std::min(left, b.x);
        top = std::min(top, b.y);
        right = std::max(right, b.x + b.w);
        bottom = std::max(bottom, b.y + b.h);
    }
    return {left, top, right - left, bottom - top};
}

// A window of one grey over `area`, above the desktop's windows and mapped
// without a window manager in between (override-redirect), repainted at once.
class Patch {
public:
    Patch(const X& x, const Box& area, unsigned grey) : display_(x.display()) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = grey * 0x010101u;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.w),
                                static_cast<unsigned>(area.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~Patch() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;
    void paint(unsigned grey) const {
        XSetWindowBackground(display_, window_, grey * 0x010101u);
        XClearWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
};

inline bool viewable(const X& x, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x.display(), w, &a) && a.map_state == IsViewable;
}

// Whether a tooltip shows now: a mapped override-redirect window of the
// tooltip type, among the root window's children.
inline bool tooltip_shown(const X& x) {
    Display* d = x.display();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
    const Atom type_key = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom tooltip = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], type_key, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) ==
                    Success &&
            data) {
            const auto* types = reinterpret_cast<const Atom*>(data);
            shown = std::find(types, types + items, tooltip) != types + items;
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return shown;
}

// The managed windows as the window manager lists them, bottom first, and
// the top-level ones it does not list: what a failed wait for a window saw.
inline std::string windows_seen(const X& x) {
    std::string text = "listed:";
    const auto listed = x.stacking();
    for (const auto w : listed) text += " «" + x.name(w) + "»" + (viewable(x, w) ? "" : " (hidden)");
    Display* d = x.display();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    text += "\nunlisted shown:";
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; ++i)
            if (viewable(x, children[i]) && !x.name(children[i]).empty() &&
                std::find(listed.begin(), listed.end(), children[i]) == listed.end())
                text += " «" + x.name(children[i]) + "»";
    if (children) XFree(children);
    return text + "\n";
}

// The shown managed windows titled `title`, bottom first.
inline std::vector<Window> shown(const X& x, const std::string& title) {
    std::vector<Window> out;
    for (const auto w : x.stacking())
        if (x.name(w) == title && viewable(x, w)) out.push_back(w);
    return out;
}

// A picture of the screen, or of the part `area` when given.
inline void take_picture(const fs::path& file, std::chrono::milliseconds settle = std::chrono::milliseconds(1500),
                         std::optional<Box> area = std::nullopt) {
    // The page's paint reaches the compositor a moment after its content is there.
    std::this_thread::sleep_for(settle);
    const Box part = area.value_or(Box{0, 0, 1920, 1080});
    const std::string source =
            std::string(std::getenv("DISPLAY")) + "+" + std::to_string(part.x) + "," + std::to_string(part.y);
    const auto shot = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                                std::to_string(part.w) + "x" + std::to_string(part.h), "-draw_mouse",
                                                "0", "-i", source, "-frames:v", "1", file.string()});
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
}

// The mean luma (0-255) of a picture file, or -1 when it cannot be read.
inline double mean_luma(const fs::path& file) {
    const auto run = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                                               "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f",
                                               "null", "-"});
    const auto at = run.out.find("YAVG=");
    return at == std::string::npos ? -1.0 : std::stod(run.out.substr(at + 5));
}

// A compositor, so that see-through windows look as they are meant to; none
// when xcompmgr is not installed.
inline void start_compositor(const X& x, const fs::path& root, std::optional<Background>& compositor) {
    if (!fs::exists("/usr/bin/xcompmgr")) return;
    compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"}, root, root / "xcompmgr.log");
    const Atom manager = XInternAtom(x.display(), "_NET_WM_CM_S0", False);
    EXPECT_TRUE(eventually([&] { return XGetSelectionOwner(x.display(), manager) != None; }, std::chrono::seconds(10)))
            << testsupport::read_text(root / "xcompmgr.log");
}

}  // namespace guitest
