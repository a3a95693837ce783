// The eager half of a clipboard manager, for the dictation tests: told by
// XFixes of every new CLIPBOARD owner, it fetches the owner's text (at once,
// or after the milliseconds of its second argument, as a manager that polls)
// and appends it to the report file, one line each. The report exists (empty)
// once it is listening.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void append(const char* report, const std::string& line) {
    if (FILE* f = std::fopen(report, "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

std::string take_text(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success &&
        data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* report = argv[1];
    const auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 0);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom property = XInternAtom(d, "VL_MANAGER_COPY", False);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    if (FILE* f = std::fopen(report, "wb")) std::fclose(f);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == event_base + XFixesSelectionNotify) {
            const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
            std::this_thread::sleep_for(delay);
            if (n.owner != None) XConvertSelection(d, clipboard, utf8, property, w, n.selection_timestamp);
            XFlush(d);
        } else if (e.type == SelectionNotify && e.xselection.property != None) {
            append(report, take_text(d, w, property));
        }
    }
}
