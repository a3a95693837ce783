#pragma once
// The application handle: what the application side asks of the window shell
// (windows, the run loop, the tray). The product's shell runs on GTK and
// WebKitGTK; tests use their own.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/clock.h"
#include "lib/result.h"
#include "platform/message_dialog.h"
#include "platform/tray.h"

namespace lib {

struct WindowSpec {
    std::string label;
    std::string url;  // a page of the embedded assets, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    // Runs in the top-level frame before the page's own scripts.
    std::optional<std::string> init_script;
    // Set for a window that shows an outside site: `url` is then its full
    // address, the page gets no bridge, and the window keeps web data of its
    // own beside this file, which holds its cookies in the Netscape text form.
    std::optional<std::filesystem::path> site_cookie_file;
    // Small always-on-top tool windows (capture panel, pickers, pills): a see-through
    // background, kept above others, no taskbar entry, built hidden.
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    // False: never takes the keyboard focus (a utility window).
    bool focusable = true;
    // A shaped window (nothing composites) shows nothing of itself until its
    // page says it has painted: not the black or white box it is before that.
    bool shown_once_painted = false;
    // Takes clicks only once its page has drawn its controls, holding those
    // that come before; `ground` ("#rrggbb"), the page's own colour, shows
    // until its first picture, never an empty white frame.
    bool clicks_once_drawn = false;
    std::string ground;
    // The program may draw pictures under its page where the page is
    // see-through (the editor's preview while it plays).
    bool pictures_under = false;
};

// A rectangle of the virtual desktop in physical pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One monitor of the desktop: its rectangle, the part left by docks and panels,
// and its scale factor.
struct MonitorArea {
    ScreenRect rect;
    ScreenRect work;
    double scale = 1.0;
    bool primary = false;
};

class App {
public:
    virtual ~App() = default;

    virtual Clock& clock() = 0;

    // Window operations may be called from any thread; the shell carries them
    // out on its event-loop thread.
    virtual bool has_window(std::string_view label) = 0;
    // Whether the window shows a page of the program that can answer it
    // (not a stand-in for a page that kept ending).
    virtual bool page_answers(std::string_view label) { return has_window(label); }
    // Asks the user over the window `label` in the shell's own message, for
    // when its page cannot ask: `answered` gets the index of the button
    // chosen, or nothing (closed without one, or no such message here). Any
    // thread; `answered` runs on the shell's event-loop thread.
    virtual void ask_without_page(std::string_view /*label*/, const platform::MessageDialog& /*question*/,
                                  std::function<void(std::optional<std::size_t>)> answered) {
        answered(std::nullopt);
    }
    virtual Status build_window(const WindowSpec& window) = 0;
    virtual void show_window(std::string_view label) = 0;
    virtual void unminimize_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    virtual void minimize_window(std::string_view label) = 0;
    // Nothing when there is no such window.
    virtual std::optional<bool> window_minimized(std::string_view label) = 0;
    // To the top of its stacking layer, without taking the focus.
    virtual void raise_window(std::string_view label) = 0;
    // Runs a script in the window's current page; nothing without the window.
    virtual void run_window_script(std::string_view label, const std::string& script) = 0;
    virtual std::optional<bool> window_maximized(std::string_view label) = 0;
    virtual void set_window_maximized(std::string_view label, bool maximized) = 0;
    // Destroys without a close request.
    virtual Status destroy_window(std::string_view label) = 0;
    virtual void hide_window(std::string_view label) = 0;
    // Nothing when there is no such window.
    virtual std::optional<bool> window_visible(std::string_view label) = 0;
    virtual Status set_window_bounds(std::string_view label, ScreenRect bounds) = 0;
    virtual Result<ScreenRect> window_bounds(std::string_view label) = 0;
    // Runs `work` where the window operations are carried out and waits for
    // it: a window's bounds read and then set inside it have no other
    // thread's window operations between them.
    virtual void run_window_steps(const std::function<void()>& work) { work(); }
    // Only these rectangles (window pixels) take the mouse; clicks elsewhere reach
    // the windows below. Empty: the whole window lets clicks through.
    virtual Status set_input_shape(std::string_view label, const std::vector<ScreenRect>& rects) = 0;
    // Only these rectangles (window pixels) are drawn, the desktop shows
    // through the rest, for desktops that cannot show through a see-through
    // window. Empty: the whole window.
    virtual Status set_visible_shape(std::string_view label, const std::vector<ScreenRect>& rects) = 0;
    // The page of a window built `shown_once_painted` has painted: its shape shows.
    virtual void mark_painted(std::string_view /*label*/) {}
    // The page of a window built `clicks_once_drawn` has drawn: its clicks reach it.
    virtual void mark_drawn(std::string_view /*label*/) {}
    // The monitors in the desktop's order, and the mouse pointer.
    virtual std::vector<MonitorArea> monitors() = 0;
    virtual std::optional<std::pair<int, int>> cursor_position() = 0;

    // The window configurations declared in the application context.
    virtual std::vector<WindowSpec> window_configs() = 0;

    // Asks the run loop to exit with `code`; false when the loop is gone.
    virtual bool request_exit(int code) = 0;
    // Releases what the shell holds and ends the process.
    virtual void exit_process(int code) = 0;

    virtual Result<std::unique_ptr<platform::TrayIcon>> create_tray(const platform::TraySpec& desc) = 0;
    // The image file of the application's default window icon.
    virtual std::string icon_path() = 0;
};

// The application handle of this process, installed once the shell exists
// (tests install their own). Panics when none is installed.
App& app();
void set_app(App* app);
// The installed handle, or null; for work that outlives its caller and must
// not act on a handle that was replaced.
App* installed_app();
// Runs `work` only while `app` is the installed handle, and set_app waits
// until it returns: work a thread does later never touches a handle being
// taken down. False when another handle or none was installed. `work` must
// not call set_app.
bool with_installed_app(App& app, const std::function<void()>& work);

}  // namespace lib
