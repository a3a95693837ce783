#include "platform/x11_link.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform::x11 {
namespace {

// Xlib has one process-wide error handler; errors of other connections go on
// to the one that was installed before. Never destroyed: a thread whose
// display goes away while the process exits still reaches the handlers.
std::mutex& g_lock = *new std::mutex;
std::map<Display*, int>& g_errors = *new std::map<Display*, int>;
XErrorHandler g_previous = nullptr;

int on_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_lock);
        const auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
    }
    return g_previous ? g_previous(display, event) : 0;
}

XIOErrorHandler g_previous_io = nullptr;
std::function<void()>& g_lost_toolkit = *new std::function<void()>;

// A display that goes away (a test's server ends) must not end the program
// from one of our threads; the owner of the connection learns it from its
// exit handler. Other connections go to the handler set for them, else keep
// the one installed before.
int on_io_error(Display* display) {
    std::function<void()> lost;
    {
        std::lock_guard lock(g_lock);
        if (g_errors.contains(display)) return 0;
        lost = g_lost_toolkit;
    }
    if (lost) lost();
    return g_previous_io ? g_previous_io(display) : 0;
}

void on_io_exit(Display*, void*) {}

void install_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        XInitThreads();
        g_previous = XSetErrorHandler(on_error);
        g_previous_io = XSetIOErrorHandler(on_io_error);
    });
}

}  // namespace

void on_lost_toolkit_display(std::function<void()> handler) {
    install_handlers();
    {
        std::lock_guard lock(g_lock);
        g_lost_toolkit = std::move(handler);
    }
    // The toolkit may have put its own handler in since.
    if (const auto current = XSetIOErrorHandler(on_io_error); current != on_io_error) g_previous_io = current;
}

Link::Link() {
    install_handlers();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSetIOErrorExitHandler(display_, on_io_exit, nullptr);
    std::lock_guard lock(g_lock);
    g_errors[display_] = 0;
}

Link::~Link() { close(); }

void Link::close() {
    if (!display_) return;
    XCloseDisplay(display_);
    std::lock_guard lock(g_lock);
    g_errors.erase(std::exchange(display_, nullptr));
}

void Link::abandon() {
    if (!display_) return;
    std::lock_guard lock(g_lock);
    g_errors.erase(display_);
    display_ = nullptr;
}

int Link::sync_error() {
    XSync(display_, False);
    std::lock_guard lock(g_lock);
    return std::exchange(g_errors[display_], 0);
}

std::string error_text(Display* display, int code) {
    char buf[256] = {};
    XGetErrorText(display, code, buf, sizeof buf);
    return buf;
}

}  // namespace platform::x11
