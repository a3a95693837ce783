#pragma once
// Web windows (GTK windows holding a WebKitGTK view), the custom URI schemes
// their pages use, and scripts run in their pages. Every call except
// webview_respond runs on the event-loop thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "platform/picture_under.h"
#include "platform/pixel_box.h"

namespace platform {

struct WebWindowOptions {
    std::string label;
    std::string url;  // full address
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    // Injected at document start into pages whose address matches one of
    // `local_patterns` ("scheme://host/*"), in this order.
    std::vector<std::string> all_frame_scripts;
    std::vector<std::string> top_frame_scripts;
    std::vector<std::string> local_patterns;
    // An outside site's window: its own web context (none of the program's
    // schemes), its data in this file's folder, its cookies as text in the file.
    std::optional<std::filesystem::path> cookie_file;
    // Tool windows: RGBA with a see-through page, kept above, no taskbar or
    // pager entry, built unmapped; a non-focusable one is a utility window.
    bool transparent = false;
    bool keep_above = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focusable = true;
    // Its visible shape is held empty until `mark_window_painted`.
    bool paint_gate = false;
    // Clicks on the view are held until `release_held_clicks` says its page
    // has drawn its controls (or a few seconds on), then handed to it: a
    // click before that would land on the page's bare ground and be lost.
    bool clicks_once_drawn = false;
    // The colour the view shows before its page's first picture ("#rrggbb").
    std::string ground;
    // The program may draw pictures under its page (show_picture_under),
    // where the page is see-through; its bare places show `ground`.
    bool pictures_under = false;
};

// The page that sent a request, known from the view, never from the page.
struct WebPage {
    std::uint64_t page = 0;
    std::string label;
    std::string url;
};

struct WebRequest {
    std::string scheme;
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
};

struct WebResponse {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers a scheme request; any thread, exactly once.
using WebRespond = std::function<void(WebResponse)>;

enum class WebDrag { Enter, Over, Drop, Leave };

// Why the process that showed a window's page ended; NotAnswering: its page
// left the program's asks unanswered too long (the process stopped or stuck)
// and the program ended it.
enum class WebProcessEndReason { Crashed, MemoryLimit, Ended, NotAnswering };

// The window whose page is gone with its process: the view keeps its last
// picture and nothing answers until a page is loaded anew. `page` is the
// number the window's next page load will carry.
struct WebProcessEnd {
    std::uint64_t page = 0;
    std::string label;
    std::string title;
    WebProcessEndReason reason = WebProcessEndReason::Crashed;
};

struct WebCallbacks {
    std::function<void(const WebPage& from, WebRequest request, WebRespond respond)> on_request;
    // A page load ended (navigation, reload, window destroyed).
    std::function<void(std::uint64_t page)> on_page_gone;
    // The window's close button or the window manager asks to close; true lets it close.
    std::function<bool(const std::string& label)> on_close_requested;
    std::function<void(const std::string& label)> on_destroyed;
    // The window now stands at (x, y) of the desktop, physical pixels.
    std::function<void(const std::string& label, int x, int y)> on_moved;
    std::function<void(const WebPage& to, WebDrag kind, const std::vector<std::string>& paths, int x, int y)> on_drag;
    // Called after on_page_gone for the page that went with the process.
    std::function<void(const WebProcessEnd& end)> on_process_ended;
    // A link of a page shown in place of an ended one was followed: what
    // follows kWindowAsk (show_in_place_of_ended_page).
    std::function<void(const std::string& label, const std::string& asked)> on_window_asked;
};

// Links to this address and a word ("vl-window:retry") ask the program
// itself; only a page shown in place of an ended one has them.
inline constexpr const char* kWindowAsk = "vl-window:";

// Registers the schemes (pages on them are secure and may call each other)
// and the callbacks. Once, before the first window.
void webview_setup(const std::vector<std::string>& schemes, WebCallbacks callbacks);

lib::Status create_web_window(const WebWindowOptions& options);
bool has_web_window(const std::string& label);
// The window shows the stand-in of show_in_place_of_ended_page.
bool web_window_given_up(const std::string& label);
std::vector<std::string> web_window_labels();

lib::Status present_window(const std::string& label);
lib::Status show_window(const std::string& label);
lib::Status deiconify_window(const std::string& label);
lib::Status iconify_window(const std::string& label);
lib::Result<bool> window_maximized(const std::string& label);
lib::Result<bool> window_iconified(const std::string& label);
// To the top of its stacking layer, without activating it.
lib::Status raise_window(const std::string& label);
lib::Status maximize_window(const std::string& label, bool maximized);
// Destroys without asking.
lib::Status destroy_window(const std::string& label);
// Asks as the window's close button does.
lib::Status request_window_close(const std::string& label);
lib::Status begin_move_drag(const std::string& label);
lib::Status begin_resize_drag(const std::string& label, const std::string& edge);
lib::Result<std::pair<int, int>> window_position(const std::string& label);
// Where the left button last went down on the window (desktop physical pixels).
std::optional<std::pair<int, int>> last_left_press(const std::string& label);

// Rectangles in physical pixels: of the desktop for windows and monitors, of
// the window's inside for input shapes.
lib::Status hide_window(const std::string& label);
lib::Result<bool> window_visible(const std::string& label);
// Moves and sizes the window's inside (undecorated windows: the whole window).
lib::Status set_window_box(const std::string& label, const PixelBox& box);
lib::Result<PixelBox> window_box(const std::string& label);
// Mouse input reaches the window only inside these rectangles (X Shape input).
lib::Status set_window_input_shape(const std::string& label, const std::vector<PixelBox>& rects);
// Only these rectangles of the window are drawn, the desktop shows through the
// rest (X Shape bounding); empty: the whole window again.
lib::Status set_window_visible_shape(const std::string& label, const std::vector<PixelBox>& rects);
// The page of a window built with `paint_gate` has painted: its visible shape
// is set from now on.
lib::Status mark_window_painted(const std::string& label);
// The page of a window built `clicks_once_drawn` has drawn: the clicks held
// reach it, and the later ones at once.
lib::Status release_held_clicks(const std::string& label);

// Draws `picture`, known as `id`, under the page of a window built with
// `pictures_under`, or moves it there; fails where the window draws none
// (a GPU composes its page, or the screen has no see-through visual).
lib::Status show_picture_under(const std::string& label, const std::string& id, PictureUnder picture);
lib::Status hide_picture_under(const std::string& label, const std::string& id);

struct ScreenArea {
    PixelBox rect;
    PixelBox work;  // without docks and panels
    int scale = 1;  // the toolkit's integer scale
    bool primary = false;
};
// The monitors in the toolkit's order.
std::vector<ScreenArea> screen_areas();

// After the window's page process ended, while `page` is still the window's
// next page load: loads the address the window was built with again, with
// `first_script` run at document start of that load only (after the window's
// own scripts, in the program's pages only). False when the window has moved
// on (closed, or loaded something else since).
bool reload_ended_page(std::uint64_t page, const std::string& first_script);
// The same, but shows `html` (a page without scripts) in place of the
// window's page; its kWindowAsk links reach on_window_asked.
bool show_in_place_of_ended_page(std::uint64_t page, const std::string& html);
// Loads the window's own page anew over what it shows, `first_script` run
// at its document start as above. False without that window.
bool load_window_page(const std::string& label, const std::string& first_script);

// Runs a script in the page, if that page load is still shown.
void run_page_script(std::uint64_t page, const std::string& script);
// Runs a script in the window's current page.
lib::Status run_window_script(const std::string& label, const std::string& script);

// Runs `body` as the body of an async function in the window's current page
// and hands back its result as JSON text ("null" for nothing).
void call_page_function(const std::string& label, const std::string& body,
                        std::function<void(lib::Result<std::string>)> done);

// The icon every window of the program shows.
void set_default_window_icon(const std::string& image_path);

}  // namespace platform
