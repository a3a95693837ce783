#pragma once
// A private X display for one test: Xvfb (1920×1080) with openbox managing the
// windows, DISPLAY pointed at it through the test's TempEnv. Both are ended
// when it goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TempEnv;

class XDisplay {
public:
    explicit XDisplay(TempEnv& env);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return name_; }

    // Splits the screen into two monitors side by side: "left" 960×1080 at
    // (0, 0) and "right" 960×1080 at (960, 0), the right one primary.
    void split_in_two() const;

    // Opens a GTK window of another process, 401×301 inside, with this title,
    // and returns its id and process.
    struct Window {
        std::uint64_t id = 0;
        pid_t pid = 0;
    };
    Window open_window(const std::string& title) const;
    // Starts a program and waits for its window titled `title`.
    Window open_program(const std::vector<std::string>& argv, const std::string& title) const;
    // A GTK text field that writes what it holds to `report` on every change.
    Window open_text_window(const std::string& title, const std::string& report) const;
    // A stock xterm (as installed: Shift+Insert pastes PRIMARY, no key pastes
    // the CLIPBOARD) whose shell writes every byte it receives to `report`;
    // `options` go to xterm before its command. Returns once the shell reads.
    Window open_xterm(const std::string& title, const std::string& report,
                      const std::vector<std::string>& options = {}) const;
    // Runs a clipboard manager's eager reader until the display ends: it
    // fetches every new CLIPBOARD owner's text, `delay` after it is told of
    // the owner, and appends it to `report`, one line each.
    void run_clipboard_manager(const std::string& report,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Runs Debian's parcellite, with its default settings, as the clipboard
    // manager until the display ends: it fetches every new CLIPBOARD text,
    // takes the CLIPBOARD over with the last one when its owner goes, and
    // leaves PRIMARY alone. Returns once it took a text over.
    void run_parcellite();
    // Gives the window the focus and waits until it is the active one.
    void activate(const Window& window) const;
    // Ends the process that shows the window.
    static void close_window(const Window& window);

    // The display server dies at once (SIGKILL), as when a session crashes.
    void kill_server();

    // Presses (true) or lets go of (false) the Escape key through XTest.
    void escape_key(bool down) const;
    // Presses (true) or lets go of (false) keys by keysym name, in order
    // pressing and in reverse order letting go.
    void keys(const std::vector<std::string>& names, bool down) const;
    // Turns NumLock on or off by tapping it.
    void tap(const std::string& name) const;

    // Iconifies the window (true) or shows it again (false).
    void iconify(std::uint64_t window, bool iconic) const;

    // Moves the pointer to a desktop point, pressing (true) or letting go of
    // (false) the left button there when asked, through XTest.
    void pointer(std::int32_t x, std::int32_t y, std::optional<bool> left_down = std::nullopt) const;

private:
    std::string name_;
    pid_t xvfb_ = 0;
    pid_t wm_ = 0;
    pid_t clipboard_manager_ = 0;
};

}  // namespace testsupport
