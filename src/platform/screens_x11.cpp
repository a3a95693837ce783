// Our header first: Xlib defines "Status" as a macro.
#include "platform/screens.h"

#include "platform/compositing.h"
#include "platform/x11_link.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// A connection of our own: its errors are answers to ignore, and a server
// that goes away while a thread still reads the pointer ends that connection,
// not the program (the Link keeps both from the process-wide handlers).
struct Connection {
    x11::Link link;
    Display* display = link.display();
    explicit operator bool() const { return display != nullptr; }
    Window root() const { return DefaultRootWindow(display); }
};

template <class T>
struct XFreeDeleter {
    void operator()(T* p) const {
        if (p) XFree(p);
    }
};

// The 13-byte monitor name descriptor (tag 0xFC) of a base EDID block.
std::optional<std::string> edid_model(const unsigned char* edid, unsigned long size) {
    if (size < 128) return std::nullopt;
    for (int d = 54; d + 18 <= 126; d += 18) {
        const unsigned char* block = edid + d;
        if (block[0] != 0 || block[1] != 0 || block[3] != 0xFC) continue;
        std::string name(reinterpret_cast<const char*>(block + 5), 13);
        if (const auto end = name.find('\n'); end != std::string::npos) name.resize(end);
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> output_model(Display* display, RROutput output) {
    const Atom edid = XInternAtom(display, "EDID", True);
    if (edid == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XRRGetOutputProperty(display, output, edid, 0, 128, False, False, AnyPropertyType, &type, &format, &count,
                             &rest, &data) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> owned(data);
    if (format != 8) return std::nullopt;
    return edid_model(data, count);
}

std::uint16_t output_rotation(Display* display, XRRScreenResources* resources, RROutput output) {
    std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(XRRGetOutputInfo(display, resources, output),
                                                                      XRRFreeOutputInfo);
    if (!info || info->crtc == None) return 0;
    std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(XRRGetCrtcInfo(display, resources, info->crtc),
                                                                  XRRFreeCrtcInfo);
    if (!crtc) return 0;
    switch (crtc->rotation & 0xF) {
        case RR_Rotate_90:
            return 90;
        case RR_Rotate_180:
            return 180;
        case RR_Rotate_270:
            return 270;
        default:
            return 0;
    }
}

// One CARDINAL or WINDOW list property of a window.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom type) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return {};
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &got_type, &format, &count, &rest, &data) !=
        Success)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> owned(data);
    if (!data || format != 32) return {};
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    return {values, values + count};
}

}  // namespace

lib::Result<std::vector<XMonitor>> x_monitors() {
    Connection x;
    if (!x) return lib::fail("нет соединения с X-сервером");
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
            XRRGetMonitors(x.display, x.root(), True, &count), XRRFreeMonitors);
    std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
            XRRGetScreenResourcesCurrent(x.display, x.root()), XRRFreeScreenResources);
    std::vector<XMonitor> out;
    for (int i = 0; monitors && i < count; ++i) {
        const auto& m = monitors.get()[i];
        XMonitor item;
        item.x = m.x;
        item.y = m.y;
        item.w = m.width > 0 ? static_cast<std::uint32_t>(m.width) : 0;
        item.h = m.height > 0 ? static_cast<std::uint32_t>(m.height) : 0;
        item.primary = m.primary != 0;
        if (m.noutput > 0) {
            if (resources) item.rotation = output_rotation(x.display, resources.get(), m.outputs[0]);
            item.model = output_model(x.display, m.outputs[0]);
        }
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

std::optional<XRect> window_rect_on(Connection& x, std::uint64_t window) {
    if (!x) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x.display, window, &attributes)) return std::nullopt;
    int root_x = 0, root_y = 0;
    Window child = None;
    if (!XTranslateCoordinates(x.display, window, x.root(), 0, 0, &root_x, &root_y, &child)) return std::nullopt;
    return XRect{root_x, root_y, static_cast<std::uint32_t>(std::max(attributes.width, 0)),
                 static_cast<std::uint32_t>(std::max(attributes.height, 0))};
}

}  // namespace

std::optional<XRect> x_window_rect(std::uint64_t window) {
    Connection x;
    return window_rect_on(x, window);
}

bool x_window_exists(std::uint64_t window) {
    Connection x;
    if (!x) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(x.display, window, &attributes) != 0;
}

bool x_window_hidden(std::uint64_t window) {
    Connection x;
    if (!x) return false;
    const Atom hidden = XInternAtom(x.display, "_NET_WM_STATE_HIDDEN", True);
    if (hidden == None) return false;
    const auto states = long_property(x.display, window, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), hidden) != states.end();
}

std::optional<std::uint32_t> x_window_pid(std::uint64_t window) {
    Connection x;
    if (!x) return std::nullopt;
    const auto pid = long_property(x.display, window, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty() || pid[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid[0]);
}

std::vector<std::uint64_t> x_client_windows() {
    Connection x;
    if (!x) return {};
    const auto list = long_property(x.display, x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return {list.begin(), list.end()};
}

std::optional<std::uint64_t> x_active_window() {
    Connection x;
    if (!x) return std::nullopt;
    const auto active = long_property(x.display, x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active[0] == None) return std::nullopt;
    return active[0];
}

std::string x_window_class(std::uint64_t window) {
    Connection x;
    if (!x) return "";
    XClassHint hint{};
    if (!XGetClassHint(x.display, window, &hint)) return "";
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name.substr(0, 128);
}

std::string x_window_title(std::uint64_t window) {
    Connection x;
    if (!x) return "";
    const Atom net_name = XInternAtom(x.display, "_NET_WM_NAME", False);
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, window, net_name, 0, 1024, False, XInternAtom(x.display, "UTF8_STRING", False),
                           &got_type, &format, &count, &rest, &data) == Success &&
        data) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    std::string title;
    if (XFetchName(x.display, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}

void x_raise_window(std::uint64_t window) {
    Connection x;
    if (!x) return;
    // An iconified window is mapped again; the window manager then raises and
    // activates it on a pager's request (source 2), which it does not refuse.
    XMapRaised(x.display, window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(x.display, False);
}

std::optional<bool> x_escape_down() {
    Connection x;
    if (!x) return std::nullopt;
    const KeyCode code = XKeysymToKeycode(x.display, XK_Escape);
    if (code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(x.display, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

struct XPointerReader::Impl {
    Connection x;
    bool fixes = false;
    int fixes_event = 0;
    std::string shape;
};

XPointerReader::XPointerReader() : impl_(std::make_unique<Impl>()) {
    auto& x = impl_->x;
    int error_base = 0;
    impl_->fixes = x && XFixesQueryExtension(x.display, &impl_->fixes_event, &error_base);
    if (!impl_->fixes) return;
    // The shape's name once, then only its changes: fetching the cursor image
    // on every sample would copy its pixels 60 times a second.
    XFixesSelectCursorInput(x.display, x.root(), XFixesDisplayCursorNotifyMask);
    if (XFixesCursorImage* image = XFixesGetCursorImage(x.display)) {
        if (image->name) impl_->shape = image->name;
        XFree(image);
    }
}

XPointerReader::~XPointerReader() = default;

std::optional<XRect> XPointerReader::window_rect(std::uint64_t window) { return window_rect_on(impl_->x, window); }

std::optional<XPointer> XPointerReader::read() {
    auto& x = impl_->x;
    if (!x) return std::nullopt;
    while (impl_->fixes && XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        if (event.type != impl_->fixes_event + XFixesCursorNotify) continue;
        const auto& notify = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
        impl_->shape.clear();
        if (notify.cursor_name != None) {
            if (char* name = XGetAtomName(x.display, notify.cursor_name)) {
                impl_->shape = name;
                XFree(name);
            }
        }
    }
    Window root = None, child = None;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.display, x.root(), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    XPointer pointer;
    pointer.x = root_x;
    pointer.y = root_y;
    pointer.buttons = static_cast<std::uint8_t>(((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) |
                                                ((mask & Button2Mask) ? 4 : 0));
    pointer.shape = impl_->shape;
    return pointer;
}

std::optional<XPoint32> x_pointer() {
    Connection x;
    if (!x) return std::nullopt;
    Window root_back = 0;
    Window child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.display, x.root(), &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return XPoint32{root_x, root_y};
}

std::optional<bool> x_main_button_down() {
    Connection x;
    if (!x) return std::nullopt;
    Window root_back = 0;
    Window child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.display, x.root(), &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return (mask & (Button1Mask | Button3Mask)) != 0;
}

std::optional<bool> x_compositing() {
    Connection x;
    if (!x) return std::nullopt;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.display));
    const Atom selection = XInternAtom(x.display, name.c_str(), False);
    return selection != None && XGetSelectionOwner(x.display, selection) != None;
}

namespace {

std::string text_property(Display* display, Window window, const char* name, const char* type) {
    const Atom atom = XInternAtom(display, name, True);
    const Atom wanted = XInternAtom(display, type, True);
    if (atom == None || wanted == None) return {};
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, wanted, &got_type, &format, &count, &rest, &data) !=
        Success)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> owned(data);
    if (!data || format != 8) return {};
    return std::string(reinterpret_cast<const char*>(data), count);
}

bool has_atom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    return atom != None && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

XWindowFacts facts_of(Display* display, Window root, Window window, std::optional<unsigned long> desktop) {
    XWindowFacts facts;
    facts.id = window;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return facts;
    facts.viewable = attributes.map_state == IsViewable;
    facts.hidden = has_atom(display, long_property(display, window, "_NET_WM_STATE", XA_ATOM), "_NET_WM_STATE_HIDDEN");
    const auto on = long_property(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
    facts.on_current_desktop = !desktop || on.empty() || on[0] == 0xFFFFFFFFul || on[0] == *desktop;
    facts.title = text_property(display, window, "_NET_WM_NAME", "UTF8_STRING");
    if (facts.title.empty()) facts.title = text_property(display, window, "WM_NAME", "STRING");
    const auto types = long_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    facts.normal_or_dialog = types.empty() || has_atom(display, types, "_NET_WM_WINDOW_TYPE_NORMAL") ||
                             has_atom(display, types, "_NET_WM_WINDOW_TYPE_DIALOG");
    int count = 0, ordering = 0;
    XRectangle* input = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    facts.empty_input_shape = count == 0;
    if (input) XFree(input);
    Window owner = None;
    if (XGetTransientForHint(display, window, &owner) && owner != None && owner != root) facts.transient_for = owner;
    const auto pid = long_property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty() && pid[0] != 0) facts.pid = static_cast<std::uint32_t>(pid[0]);
    int x = 0, y = 0;
    Window child = None;
    if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        facts.rect = XRect{x, y, static_cast<std::uint32_t>(std::max(attributes.width, 0)),
                           static_cast<std::uint32_t>(std::max(attributes.height, 0))};
    return facts;
}

}  // namespace

std::vector<XWindowFacts> x_window_stack() {
    Connection x;
    if (!x) return {};
    const auto current = long_property(x.display, x.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const std::optional<unsigned long> desktop = current.empty() ? std::nullopt : std::optional(current[0]);
    const auto list = long_property(x.display, x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    std::vector<XWindowFacts> stack;
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(facts_of(x.display, x.root(), *it, desktop));
    return stack;
}

}  // namespace platform
