/*
 * Gives a test its own X server with a window manager, and plays the user on it. The constructor
 * starts both and waits until windows are managed; after that, test programs are opened and found
 * by title, and keys and pointer moves are injected through XTest on short-lived connections.
 * Readiness is polled with a time limit, since the programs start in their own time. The pids kept
 * in the object are what the destructor ends.
 */
#include "support/x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

// Last: Xlib defines macros such as "Status".
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testsupport {
namespace {

// Runs a program with its standard streams on /dev/null and, if asked, one descriptor handed over
// as number 3. The argument array is built before the fork, so the child only arranges
// descriptors. A program that cannot be run ends the child with 127; the caller still gets a pid
// and has to notice by other means.
pid_t start(const std::vector<std::string>& argv, int fd3 = -1) {
    const auto args = exec_argv(argv);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (fd3 >= 0) ::dup2(fd3, 3);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    // A pid of zero would make kill signal this process's whole group, and -1 nearly everything
    // the user runs.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void run_ok(const std::vector<std::string>& argv) {
    const auto run = run_process(argv);
    if (run.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + run.err);
}

template <class F>
bool wait_until(F ready, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit true if the system time is changed. The limit is checked
    // between calls, so a slow `ready` can overrun it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

XDisplay::XDisplay(TempEnv& env) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // With -displayfd the server picks a free display itself and writes its number to descriptor
    // 3, so tests running side by side do not fight over one.
    xvfb_ = start({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    // The server answers with digits and a newline: "99" becomes ":99". This process has closed
    // its own writing end, so a server that dies gives end of file, not an endless read, and the
    // number stays empty.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    // Set before openbox starts, because children inherit DISPLAY from here; going through env
    // lets it be restored after the test.
    env.set_env("DISPLAY", name_);
    wm_ = start({"openbox", "--sm-disable"});
    // A loaded machine (tests run in parallel) may take a while, and an openbox
    // that lost its race for the fresh display is started again.
    const bool managed = wait_until(
            [this] {
                // With WNOHANG, waitpid returns the pid only when openbox has ended, and reaps it
                // in the same call; while it runs the answer is 0 and nothing is restarted.
                if (::waitpid(wm_, nullptr, WNOHANG) == wm_) wm_ = start({"openbox", "--sm-disable"});
                return run_process({"/usr/bin/wmctrl", "-m"}).exit_code == 0;
            },
            std::chrono::seconds(60));
    if (!managed) throw std::runtime_error("openbox did not start");
}

XDisplay::~XDisplay() {
    // Clients end before the server they are connected to.
    stop(clipboard_manager_);
    stop(wm_);
    stop(xvfb_);
}

void XDisplay::kill_server() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGKILL);
    ::waitpid(xvfb_, nullptr, 0);
    // Zero makes a second call return at once and the destructor's stop pass over a server already
    // reaped.
    xvfb_ = 0;
}

void XDisplay::split_in_two() const {
    // The left one takes the screen's one output, so no automatic monitor covers both.
    run_ok({"/usr/bin/xrandr", "--setmonitor", "*right", "960/254x1080/286+960+0", "none"});
    // Left covers x 0 to 959 and right 960 to 1919, which together fill the 1920 pixels the server
    // was started with.
    run_ok({"/usr/bin/xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen"});
}

XDisplay::Window XDisplay::open_window(const std::string& title) const {
    return open_program({VELMORA_TEST_WINDOW, title, "401", "301"}, title);
}

XDisplay::Window XDisplay::open_text_window(const std::string& title, const std::string& report) const {
    return open_program({VELMORA_TEST_TEXT_WINDOW, title, report}, title);
}

XDisplay::Window XDisplay::open_xterm(const std::string& title, const std::string& report,
                                      const std::vector<std::string>& options) const {
    // Raw mode without echo passes bytes to cat as they are typed. The redirection creates the
    // report after stty is done, so its existence is the ready signal: the path must be new, and
    // hold no single quote.
    const std::string script = "stty raw -echo; exec cat > '" + report + "'";
    // Title changes from inside the terminal are refused, so the window can still be found by its
    // title.
    std::vector<std::string> argv = {"xterm", "-T", title, "-xrm", "XTerm*allowTitleOps: false"};
    argv.insert(argv.end(), options.begin(), options.end());
    // xterm takes everything after -e as the command, so the extra options have to come before it.
    argv.insert(argv.end(), {"-e", "sh", "-c", script});
    const auto window = open_program(argv, title);
    // The shell makes the report once the terminal is raw: keys before that
    // would wait in the line editor.
    if (!wait_until([&] { return std::filesystem::exists(report); }, std::chrono::seconds(10)))
        throw std::runtime_error("the terminal's shell did not start");
    return window;
}

void XDisplay::run_clipboard_manager(const std::string& report, std::chrono::milliseconds delay) {
    stop(clipboard_manager_);
    // A report left by an earlier run would end the wait below before the new program is ready.
    std::filesystem::remove(report);
    clipboard_manager_ = start({VELMORA_TEST_CLIPBOARD_READER, report, std::to_string(delay.count())});
    if (!wait_until([&] { return std::filesystem::exists(report); }, std::chrono::seconds(10)))
        throw std::runtime_error("the clipboard manager did not start");
}

void XDisplay::run_parcellite() {
    // Both kinds of clipboard manager share one pid field, so starting either ends the other.
    stop(clipboard_manager_);
    clipboard_manager_ = start({"/usr/bin/parcellite", "-n"});
    // A text of xclip's, which tells each request it serves: parcellite is
    // ready once it fetched the text, and takes the CLIPBOARD over with it
    // when xclip ends.
    const auto folder = std::filesystem::temp_directory_path();
    const auto probe = folder / "parcellite-probe.txt";
    const auto served = folder / "parcellite-probe.out";
    {
        std::FILE* f = std::fopen(probe.c_str(), "w");
        if (!f) throw std::runtime_error("no probe file");
        std::fputs("parcellite probe", f);
        std::fclose(f);
    }
    // A file not there yet reads as empty text, so polling simply goes on.
    const auto read = [](const std::filesystem::path& file) {
        std::string text;
        if (std::FILE* f = std::fopen(file.c_str(), "r")) {
            char buf[512];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    // The paths travel as $0 and $1, so the shell needs no quoting of them. Because of exec, the
    // pid is that of xclip itself and stop ends it, not a shell around it.
    const pid_t xclip =
            start({"/bin/sh", "-c", "exec /usr/bin/xclip -quiet -selection clipboard -i \"$0\" > \"$1\" 2>&1",
                   probe.string(), served.string()});
    // It asks for the forms first and for the text in a later request.
    const bool fetched = wait_until([&] { return read(served).find("request number 5") != std::string::npos; },
                                    std::chrono::seconds(30));
    // Stopped before the result is looked at, so xclip does not outlive a failed wait. With it
    // gone, the probe text read below must come from another owner of the clipboard.
    stop(xclip);
    if (!fetched) throw std::runtime_error("parcellite did not fetch the clipboard");
    const bool took_over = wait_until(
            [&] {
                return run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out == "parcellite probe";
            },
            std::chrono::seconds(10));
    if (!took_over) throw std::runtime_error("parcellite did not take the clipboard over");
}

void XDisplay::activate(const Window& window) const {
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(window.id));
    // The request is repeated on each round until the root window's property names this window, as
    // the window manager may not act on the first one.
    const bool active = wait_until(
            [&] {
                (void)run_process({"/usr/bin/wmctrl", "-ia", id});
                const auto out = run_process({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"}).out;
                // xprop prints the id after "# ", as in "window id # 0x1400003"; base 16 accepts
                // the 0x and stops at the first character that is no hex digit.
                const auto hash = out.find("# ");
                return hash != std::string::npos && std::stoull(out.substr(hash + 2), nullptr, 16) == window.id;
            },
            std::chrono::seconds(10));
    if (!active) throw std::runtime_error("window did not become active");
}

void XDisplay::keys(const std::vector<std::string>& names, bool down) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) throw std::runtime_error("no display " + name_);
    std::vector<std::string> order = names;
    // Released in the opposite order, as a hand would: Control_L, Alt_L, x go down and x, Alt_L,
    // Control_L come up, so the modifiers hold until the last key is up.
    if (!down) std::reverse(order.begin(), order.end());
    for (const auto& n : order) {
        // An unknown name becomes no keysym, and a keysym missing from the keyboard map becomes
        // code 0.
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(n.c_str()));
        if (code == 0) throw std::runtime_error("no key " + n);
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }
    // Waits until the server has handled the events, so they are in effect before the connection
    // closes.
    XSync(display, False);
    XCloseDisplay(display);
}

void XDisplay::tap(const std::string& name) const {
    keys({name}, true);
    keys({name}, false);
}

XDisplay::Window XDisplay::open_program(const std::vector<std::string>& argv, const std::string& title) const {
    Window window;
    window.pid = start(argv);
    std::uint64_t found = 0;
    // The outcome is read from `found`, which stays 0 on a timeout, as no real window has that id.
    wait_until(
            [&] {
                std::istringstream lines(run_process({"/usr/bin/wmctrl", "-l"}).out);
                std::string line;
                while (std::getline(lines, line)) {
                    // The title is looked for anywhere in the line and the first hit wins, so it
                    // must not occur in another window's line.
                    if (line.find(title) == std::string::npos) continue;
                    // A line starts with the id: "0x01400003  0 host title" is cut at its first
                    // space and read as hex.
                    found = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
                    return true;
                }
                return false;
            },
            std::chrono::seconds(10));
    if (found == 0) throw std::runtime_error("the test window did not appear");
    window.id = found;
    return window;
}

void XDisplay::escape_key(bool down) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) throw std::runtime_error("no display " + name_);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

void XDisplay::iconify(std::uint64_t window, bool iconic) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) throw std::runtime_error("no display " + name_);
    // Iconifying is a request to the window manager; mapping the window again is how a client
    // leaves the iconic state.
    if (iconic)
        XIconifyWindow(display, window, DefaultScreen(display));
    else
        XMapRaised(display, window);
    XSync(display, False);
    XCloseDisplay(display);
}

void XDisplay::pointer(std::int32_t x, std::int32_t y, std::optional<bool> left_down) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) throw std::runtime_error("no display " + name_);
    // Screen -1 means the one the pointer is on, and x and y are absolute. The move goes first, so
    // a press or release lands at the new place.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    // No value leaves the button as it is, while false releases it.
    if (left_down) XTestFakeButtonEvent(display, 1, *left_down ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Ends the program behind the window and reaps it, so the pid must be one that open_program
// returned.
void XDisplay::close_window(const Window& window) { stop(window.pid); }

}  // namespace testsupport
