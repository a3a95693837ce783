// GTK 3 windows holding WebKitGTK 4.1 views, and the event loop they run on.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dylib.h"
#include "platform/gtk_windows_linux.h"
#include "platform/gui.h"
#include "platform/page_answers_linux.h"
#include "platform/render_facts.h"
#include "platform/webview.h"

namespace platform {
namespace {

std::thread::id g_gui_thread;
// A window holding its clicks until its page has drawn lets them through
// after this all the same: a page that never says so still takes clicks.
constexpr guint kDrawnLimitMs = 5000;

struct WebWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::uint64_t page = 0;
    bool committed = false;
    // It shows the program's stand-in for a page that kept ending.
    bool given_up = false;
    // What the window was built to show, for a load after its page process ended.
    std::string url;
    std::vector<std::string> local_patterns;
    // A script for the one load after that; held until the load has finished.
    WebKitUserScript* once_script = nullptr;
    // Drag and drop of files over the view.
    bool dragging = false;
    bool dropping = false;
    bool asked_for_paths = false;
    guint pending_leave = 0;
    std::vector<std::string> drag_paths;
    // Where the left button last went down on the view (desktop physical pixels).
    std::optional<std::pair<int, int>> left_press;
    // An outside site's own context; released once the view is gone.
    WebKitWebContext* own_context = nullptr;
    // Built `clicks_once_drawn` and its page not drawn yet: the clicks
    // held, and the timer that lets them through all the same.
    bool holding_clicks = false;
    std::vector<GdkEvent*> held_clicks;
    guint drawn_limit = 0;
};

// Event-loop thread only.
std::map<std::string, std::unique_ptr<WebWindow>> g_windows;
WebCallbacks g_callbacks;
WebKitWebContext* g_context = nullptr;
std::uint64_t g_next_page = 0;

WebWindow* find(const std::string& label) {
    const auto it = g_windows.find(label);
    return it == g_windows.end() ? nullptr : it->second.get();
}

WebWindow* find_view(WebKitWebView* view) {
    for (auto& [label, w] : g_windows)
        if (w->view == view) return w.get();
    return nullptr;
}

WebPage page_of(const WebWindow& w) {
    const char* uri = webkit_web_view_get_uri(w.view);
    return {w.page, w.label, uri ? uri : ""};
}

lib::Status no_window(const std::string& label) { return lib::fail("окно " + label + " не найдено"); }

std::string read_stream(GInputStream* stream) {
    std::string out;
    if (!stream) return out;
    char buffer[16384];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void finish_request(WebKitURISchemeRequest* request, WebResponse response) {
    // The body is handed over, not copied: a file the page reads whole may be
    // large, and this runs on the window's thread.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer kept) { delete static_cast<std::string*>(kept); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.mime.empty()) webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool typed = false;
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        typed = typed || g_ascii_strcasecmp(name.c_str(), "content-type") == 0;
    }
    // The page's fetch reads the type from the header list, not from the response's MIME type.
    if (!typed && !response.mime.empty()) soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    WebWindow* w = find_view(webkit_uri_scheme_request_get_web_view(request));
    if (!w || !g_callbacks.on_request) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown view");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    WebRequest r;
    r.scheme = webkit_uri_scheme_request_get_scheme(request);
    r.uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer data) {
                    auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
                    gchar* lower = g_ascii_strdown(name, -1);
                    out->emplace_back(lower, value);
                    g_free(lower);
                },
                &r.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        r.body = read_stream(body);
        g_object_unref(body);
    }
    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    WebRespond respond = [request, answered](WebResponse response) {
        if (answered->exchange(true)) return;
        gui_post([request, response = std::move(response)]() mutable {
            finish_request(request, std::move(response));
            g_object_unref(request);
        });
    };
    g_callbacks.on_request(page_of(*w), std::move(r), std::move(respond));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const auto* label = static_cast<const std::string*>(data);
    const bool allow = !g_callbacks.on_close_requested || g_callbacks.on_close_requested(*label);
    return allow ? FALSE : TRUE;
}

gboolean release_context(gpointer context) {
    g_object_unref(context);
    return G_SOURCE_REMOVE;
}

// A context for one outside site: nothing shared with the program's pages, and
// the cookies written as text on every change, so they are current once the
// window closes.
WebKitWebContext* site_context(const std::filesystem::path& cookie_file) {
    const std::string folder = cookie_file.parent_path().string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                                     "base-cache-directory", folder.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

void on_destroy(GtkWidget*, gpointer data) {
    const std::string label = *static_cast<const std::string*>(data);
    const auto it = g_windows.find(label);
    if (it == g_windows.end()) return;
    std::unique_ptr<WebWindow> w = std::move(it->second);
    g_windows.erase(it);
    if (w->pending_leave) g_source_remove(w->pending_leave);
    if (w->drawn_limit) g_source_remove(w->drawn_limit);
    for (GdkEvent* held : w->held_clicks) gdk_event_free(held);
    if (w->once_script) webkit_user_script_unref(w->once_script);
    if (w->own_context) g_idle_add(release_context, w->own_context);
    if (g_callbacks.on_page_gone) g_callbacks.on_page_gone(w->page);
    if (g_callbacks.on_destroyed) g_callbacks.on_destroyed(label);
}

// A tooltip names the control under a still pointer. Once the control is
// pressed, or its window takes another size, what lies under the pointer
// changes (a card in place of a bar, a menu opened below the control) while
// the view keeps the tooltip it had, over what came there: it goes, and the
// view shows one again when the pointer meets an element that names another.
void drop_tooltip(GtkWidget* view) {
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
}

gboolean on_view_press(GtkWidget* view, GdkEventButton*, gpointer) {
    drop_tooltip(view);
    return FALSE;
}

void on_view_allocated(GtkWidget* view, GdkRectangle* allocation, gpointer) {
    const auto size = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), "vl-allocated"));
    const auto now = static_cast<guint>(allocation->width) << 16 | static_cast<guint>(allocation->height & 0xffff);
    if (size == now) return;
    g_object_set_data(G_OBJECT(view), "vl-allocated", GUINT_TO_POINTER(now));
    if (size != 0) drop_tooltip(view);
}

// Hands the view the clicks held until its page drew, in their order.
void release_clicks(WebWindow& w) {
    if (!w.holding_clicks) return;
    w.holding_clicks = false;
    if (w.drawn_limit) g_source_remove(w.drawn_limit);
    w.drawn_limit = 0;
    std::vector<GdkEvent*> held;
    held.swap(w.held_clicks);
    for (GdkEvent* click : held) {
        (void)gtk_widget_event(GTK_WIDGET(w.view), click);
        gdk_event_free(click);
    }
}

gboolean release_without_drawing(gpointer data) {
    if (WebWindow* w = find(*static_cast<const std::string*>(data))) {
        w->drawn_limit = 0;
        release_clicks(*w);
    }
    return G_SOURCE_REMOVE;
}

// A press or release on a view whose page has not drawn its controls yet is
// kept for the page, not dropped on its bare ground.
gboolean hold_click(GtkWidget*, GdkEvent* event, gpointer data) {
    WebWindow* w = find(*static_cast<const std::string*>(data));
    if (!w || !w->holding_clicks) return FALSE;
    w->held_clicks.push_back(gdk_event_copy(event));
    return TRUE;
}

// The press is kept before the page hears it: a drag the page asks for
// later, on a busy machine after the pointer has gone on, starts from it.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    if (WebWindow* w = find(*static_cast<const std::string*>(data))) {
        const int scale = gtk_widget_get_scale_factor(widget);
        w->left_press = std::pair{static_cast<int>(event->x_root * scale), static_cast<int>(event->y_root * scale)};
    }
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    if (g_callbacks.on_moved) {
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        g_callbacks.on_moved(*static_cast<const std::string*>(data), event->x * scale, event->y * scale);
    }
    return FALSE;
}

void drop_once_script(WebWindow& w) {
    if (!w.once_script) return;
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(w.view), w.once_script);
    webkit_user_script_unref(w.once_script);
    w.once_script = nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    WebWindow* w = find_view(view);
    if (!w) return;
    // Past the document's start: the script has run where it was meant to.
    if (event == WEBKIT_LOAD_FINISHED) drop_once_script(*w);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (w->committed) {
        const std::uint64_t old = w->page;
        w->page = ++g_next_page;
        if (g_callbacks.on_page_gone) g_callbacks.on_page_gone(old);
    }
    w->committed = true;
}

WebProcessEndReason reason_of(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    if (ended_for_not_answering(view)) return WebProcessEndReason::NotAnswering;
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return WebProcessEndReason::MemoryLimit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return WebProcessEndReason::Ended;
        default:
            return WebProcessEndReason::Crashed;
    }
}

// The page went with its process: its listeners are forgotten at once, and
// whatever loads next is a new page, let through the navigation guard below.
void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    WebWindow* w = find_view(view);
    if (!w) return;
    const std::uint64_t old = w->page;
    w->page = ++g_next_page;
    w->committed = false;
    if (g_callbacks.on_page_gone) g_callbacks.on_page_gone(old);
    const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
    if (g_callbacks.on_process_ended)
        g_callbacks.on_process_ended({w->page, w->label, title ? title : "", reason_of(view, reason)});
}

// The window whose page process ended, while nothing has been shown in it since.
WebWindow* ended_window(std::uint64_t page) {
    for (auto& [label, w] : g_windows)
        if (w->page == page && !w->committed) return w.get();
    return nullptr;
}

// The program's pages are not a browser: a right click offers the editing
// commands in a text field and nothing elsewhere (a page that has a menu of
// its own draws it and keeps the event), and no reload or history step can
// take a page away from under the work it shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    webkit_context_menu_remove_all(menu);
    const std::pair<WebKitContextMenuAction, const char*> items[] = {
            {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Вырезать"},
            {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Копировать"},
            {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Вставить"},
            {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, nullptr},
            {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Выделить всё"},
    };
    for (const auto& [action, label] : items)
        webkit_context_menu_append(menu,
                                   label ? webkit_context_menu_item_new_from_stock_action_with_label(action, label)
                                         : webkit_context_menu_item_new_separator());
    return FALSE;
}

std::string without_fragment(const char* uri) {
    std::string text = uri ? uri : "";
    return text.substr(0, text.find('#'));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    const WebWindow* w = find_view(view);
    if (!w) return FALSE;
    WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string_view target = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (target.starts_with(kWindowAsk)) {
        webkit_policy_decision_ignore(decision);
        // Only the program's own stand-in page asks; the answer may load the
        // page anew, so it runs once this decision is done.
        if (w->given_up && g_callbacks.on_window_asked)
            gui_post([label = w->label, asked = std::string(target.substr(std::string_view(kWindowAsk).size()))] {
                g_callbacks.on_window_asked(label, asked);
            });
        return TRUE;
    }
    if (!w->committed) return FALSE;
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    const bool elsewhere =
            without_fragment(webkit_uri_request_get_uri(request)) != without_fragment(webkit_web_view_get_uri(view));
    if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || elsewhere) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Files dragged over a view reach the page through the shell, not as a
// navigation of the view to the file.
void emit_drag(WebWindow& w, WebDrag kind, int x, int y) {
    if (g_callbacks.on_drag) g_callbacks.on_drag(page_of(w), kind, w.drag_paths, x, y);
}

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag that starts inside the program (a page moving its own elements) stays the page's.
bool from_outside(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) == nullptr; }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    WebWindow* w = find(*static_cast<const std::string*>(data));
    if (!w || !from_outside(ctx)) return FALSE;
    if (w->pending_leave) {
        g_source_remove(w->pending_leave);
        w->pending_leave = 0;
    }
    if (!w->dragging) {
        if (!w->asked_for_paths) {
            w->asked_for_paths = true;
            gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
        }
    } else {
        emit_drag(*w, WebDrag::Over, x, y);
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    WebWindow* w = find(*static_cast<const std::string*>(data));
    if (!w || !from_outside(ctx)) return FALSE;
    if (w->pending_leave) {
        g_source_remove(w->pending_leave);
        w->pending_leave = 0;
    }
    w->dropping = true;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    WebWindow* w = find(*static_cast<const std::string*>(data));
    if (!w || !(w->asked_for_paths || w->dropping)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    w->drag_paths = uri_list_paths(selection);
    if (w->dropping) {
        emit_drag(*w, WebDrag::Drop, x, y);
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        w->dropping = w->dragging = w->asked_for_paths = false;
        w->drag_paths.clear();
        return;
    }
    if (!w->dragging) {
        w->dragging = true;
        emit_drag(*w, WebDrag::Enter, x, y);
    }
}

void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
    WebWindow* w = find(*static_cast<const std::string*>(data));
    if (!w || w->pending_leave || !from_outside(ctx)) return;
    // GTK reports a leave right before a drop; a drop that follows cancels it.
    w->pending_leave = g_timeout_add(
            50,
            [](gpointer label) -> gboolean {
                WebWindow* w = find(*static_cast<const std::string*>(label));
                if (!w) return G_SOURCE_REMOVE;
                w->pending_leave = 0;
                if (w->dragging) emit_drag(*w, WebDrag::Leave, 0, 0);
                w->dragging = w->asked_for_paths = false;
                w->drag_paths.clear();
                return G_SOURCE_REMOVE;
            },
            data);
}

// The address patterns a script may run in, as the engine takes them (ending in null).
std::vector<const char*> allow_list(const std::vector<std::string>& patterns) {
    std::vector<const char*> allow;
    for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    return allow;
}

void add_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts,
                 WebKitUserContentInjectedFrames frames, const char* const* allow) {
    for (const auto& source : scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
}

GdkWindowEdge edge_of(const std::string& edge) {
    if (edge == "North") return GDK_WINDOW_EDGE_NORTH;
    if (edge == "South") return GDK_WINDOW_EDGE_SOUTH;
    if (edge == "East") return GDK_WINDOW_EDGE_EAST;
    if (edge == "West") return GDK_WINDOW_EDGE_WEST;
    if (edge == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
    if (edge == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
    if (edge == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
    return GDK_WINDOW_EDGE_SOUTH_WEST;
}

bool pointer_position(GtkWidget* widget, gint& x, gint& y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

}  // namespace

bool gui_init() {
    g_gui_thread = std::this_thread::get_id();
    g_set_prgname("velmora");
    g_set_application_name("Velmora");
    return gtk_init_check(nullptr, nullptr);
}

void gui_run() { gtk_main(); }
void gui_quit() { gtk_main_quit(); }

bool on_gui_thread() { return std::this_thread::get_id() == g_gui_thread; }

namespace {
gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void gui_post(std::function<void()> work) {
    if (display_lost()) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), drop_posted);
}

void gui_post_after(std::chrono::milliseconds delay, std::function<void()> work) {
    if (display_lost()) return;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), run_posted,
                       new std::function<void()>(std::move(work)), drop_posted);
}

void gui_run_sync(const std::function<void()>& work) {
    if (on_gui_thread()) {
        work();
        return;
    }
    if (display_lost()) return;
    // Shared: a caller that stops waiting once the display is gone must not
    // leave the posted work pointing at its frame.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto job = std::make_shared<std::function<void()>>(work);
    gui_post([job, done] {
        (*job)();
        done->set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (display_lost()) return;
}

// Painting the pages with GL on a software rasteriser (a machine without a
// GPU) costs the processor far more than painting them on it directly, and a
// window brought back from being minimised then waits seconds for its first
// frame while the rasteriser compiles shaders. The web processes read the
// switch when they start; one set by the user stands.
namespace {
void paint_on_the_processor_without_a_gpu() {
    if (!render_facts().software) return;
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // Videos of views drawn without compositing (below) hand their frames
    // over in memory; a GL sink's frames would never show there.
    g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", FALSE);
}

// The engine raises the threads that receive its pages' messages in this
// process to real-time round-robin wherever the system grants it. Such a
// thread spinning on an allocator lock the window's thread holds keeps that
// thread off its core: on two cores the window stood still for up to a second
// at a start, until the kernel let ordinary threads run again, and under a
// real-time budget the process can be killed for it. The engine's own switch
// keeps them ordinary; an engine without it has no such threads to keep.
void keep_page_threads_ordinary() {
    using Instance = void* (*)();
    using SetEnabled = void (*)(void*, bool);
    const auto instance = find_symbol(RTLD_DEFAULT, "_ZN3WTF15RealTimeThreads9singletonEv");
    const auto set_enabled = find_symbol(RTLD_DEFAULT, "_ZN3WTF15RealTimeThreads10setEnabledEb");
    if (!instance || !set_enabled) return;
    const auto threads = reinterpret_cast<Instance>(*instance);
    const auto turn = reinterpret_cast<SetEnabled>(*set_enabled);
    turn(threads(), false);
}
}  // namespace

void webview_setup(const std::vector<std::string>& schemes, WebCallbacks callbacks) {
    g_callbacks = std::move(callbacks);
    paint_on_the_processor_without_a_gpu();
    keep_page_threads_ordinary();
    g_context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_context);
    for (const auto& scheme : schemes) {
        webkit_web_context_register_uri_scheme(g_context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

lib::Status create_web_window(const WebWindowOptions& options) {
    if (find(options.label)) return lib::fail("окно " + options.label + " уже существует");
    auto w = std::make_unique<WebWindow>();
    w->label = options.label;
    w->page = ++g_next_page;
    w->url = options.url;
    w->local_patterns = options.local_patterns;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const auto allow = allow_list(options.local_patterns);
    add_scripts(ucm, options.all_frame_scripts, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, allow.data());
    add_scripts(ucm, options.top_frame_scripts, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow.data());
    if (options.cookie_file) w->own_context = site_context(*options.cookie_file);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           w->own_context ? w->own_context : g_context, "user-content-manager", ucm,
                                           nullptr));
    g_object_unref(ucm);
    // Composing a view on a software rasteriser costs whole cores whenever
    // a page changes (a running job's progress, its lines); an opaque view
    // is drawn straight on the processor there. Overlays keep compositing for
    // their see-through parts.
    if (!options.transparent && render_facts().software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_width;
        geometry.min_height = options.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, options.decorations);
    if (!options.resizable) hold_at_size(window, options.width, options.height);
    if (options.transparent) {
        // An RGBA visual (when the screen has one) and a page drawn on nothing.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
            gtk_widget_set_visual(w->window, rgba);
        gtk_widget_set_app_paintable(w->window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    // What shows before the page's first picture: its own ground, not white.
    // The view's colour shows only once GTK draws; until then the X server
    // shows the window's own background, the theme's near-white, for a
    // third of a second on two busy cores. That background is the ground too.
    if (GdkRGBA ground; !options.ground.empty() && gdk_rgba_parse(&ground, options.ground.c_str())) {
        webkit_web_view_set_background_color(w->view, &ground);
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = "window { background-color: " + options.ground + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    // Only a view drawn on the processor paints its see-through pixels as
    // they are; a composed one is left to draw its pictures itself.
    if (options.pictures_under && render_facts().software &&
        prepare_pictures_under(window, GTK_WIDGET(w->view), options.ground)) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_window_set_keep_above(window, options.keep_above);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    if (options.paint_gate) g_object_set_data(G_OBJECT(window), "vl-paint-gate", GINT_TO_POINTER(1));
    if (!options.focusable) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    // A view asking for no room of its own: a fixed-size window otherwise
    // falls back to GTK's 200-pixel guess and a 110-pixel pill grows to 200.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), 1, 1);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    // The label lives as long as the record, which outlives the widgets' signals.
    gpointer label = const_cast<std::string*>(&w->label);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), label);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), label);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), label);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), label);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_view_press), nullptr);
    g_signal_connect(w->view, "size-allocate", G_CALLBACK(on_view_allocated), nullptr);
    watch_page_answers(w->view);
    if (!w->own_context) {
        g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), label);
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), label);
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), label);
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), label);
    }

    WebKitWebView* view = w->view;
    GtkWidget* widget = w->window;
    g_windows.emplace(options.label, std::move(w));
    webkit_web_view_load_uri(view, options.url.c_str());
    if (options.clicks_once_drawn) {
        WebWindow* held = find(options.label);
        held->holding_clicks = true;
        held->drawn_limit = g_timeout_add(kDrawnLimitMs, release_without_drawing, label);
        g_signal_connect(view, "button-press-event", G_CALLBACK(hold_click), label);
        g_signal_connect(view, "button-release-event", G_CALLBACK(hold_click), label);
    }
    if (options.visible) {
        gtk_widget_show_all(widget);
    } else {
        gtk_widget_show(GTK_WIDGET(view));
        gtk_widget_realize(widget);
    }
    return {};
}

GtkWindow* gtk_window_of(const std::string& label) {
    WebWindow* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

bool has_web_window(const std::string& label) { return find(label) != nullptr; }

bool web_window_given_up(const std::string& label) {
    const WebWindow* w = find(label);
    return w && w->given_up;
}

std::vector<std::string> web_window_labels() {
    std::vector<std::string> labels;
    for (const auto& [label, w] : g_windows) labels.push_back(label);
    return labels;
}

lib::Status present_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
}

lib::Status show_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_show(w->window);
    return {};
}

lib::Status release_held_clicks(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    release_clicks(*w);
    return {};
}

lib::Status deiconify_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

lib::Status iconify_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_window_iconify(GTK_WINDOW(w->window));
    return {};
}

lib::Result<bool> window_maximized(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return lib::fail("окно " + label + " не найдено");
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w->window)));
}

lib::Result<bool> window_iconified(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return lib::fail("окно " + label + " не найдено");
    GdkWindow* native = gtk_widget_get_window(w->window);
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

lib::Status raise_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    if (GdkWindow* native = gtk_widget_get_window(w->window)) gdk_window_raise(native);
    return {};
}

lib::Status maximize_window(const std::string& label, bool maximized) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    if (maximized)
        gtk_window_maximize(GTK_WINDOW(w->window));
    else
        gtk_window_unmaximize(GTK_WINDOW(w->window));
    return {};
}

lib::Status destroy_window(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_destroy(w->window);
    return {};
}

lib::Status request_window_close(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
}

lib::Status begin_move_drag(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gint x = 0, y = 0;
    if (!pointer_position(w->window, x, y)) return lib::fail("нет указателя");
    forget_asked_box(GTK_WINDOW(w->window));
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    return {};
}

lib::Status begin_resize_drag(const std::string& label, const std::string& edge) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    gint x = 0, y = 0;
    if (!pointer_position(w->window, x, y)) return lib::fail("нет указателя");
    forget_asked_box(GTK_WINDOW(w->window));
    gtk_window_begin_resize_drag(GTK_WINDOW(w->window), edge_of(edge), 1, x, y, GDK_CURRENT_TIME);
    return {};
}

std::optional<std::pair<int, int>> last_left_press(const std::string& label) {
    const WebWindow* w = find(label);
    return w ? w->left_press : std::nullopt;
}

lib::Result<std::pair<int, int>> window_position(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return lib::fail("окно " + label + " не найдено");
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    return std::pair<int, int>{x, y};
}

// Loads the window's own page with `first_script` at its start; what loads
// next counts as a new page, which the navigation guard lets through.
void load_own_page(WebWindow* w, const std::string& first_script) {
    drop_once_script(*w);
    if (!first_script.empty() && !w->local_patterns.empty()) {
        const auto allow = allow_list(w->local_patterns);
        w->once_script = webkit_user_script_new(first_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->view), w->once_script);
    }
    w->committed = false;
    w->given_up = false;
    webkit_web_view_load_uri(w->view, w->url.c_str());
}

bool reload_ended_page(std::uint64_t page, const std::string& first_script) {
    WebWindow* w = ended_window(page);
    if (!w) return false;
    load_own_page(w, first_script);
    return true;
}

bool load_window_page(const std::string& label, const std::string& first_script) {
    WebWindow* w = find(label);
    if (!w) return false;
    load_own_page(w, first_script);
    return true;
}

bool show_in_place_of_ended_page(std::uint64_t page, const std::string& html) {
    WebWindow* w = ended_window(page);
    if (!w) return false;
    drop_once_script(*w);
    w->given_up = true;
    webkit_web_view_load_html(w->view, html.c_str(), nullptr);
    return true;
}

void run_page_script(std::uint64_t page, const std::string& script) {
    for (auto& [label, w] : g_windows) {
        if (w->page != page) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return;
    }
}

lib::Status run_window_script(const std::string& label, const std::string& script) {
    WebWindow* w = find(label);
    if (!w) return no_window(label);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

void call_page_function(const std::string& label, const std::string& body,
                        std::function<void(lib::Result<std::string>)> done) {
    WebWindow* w = find(label);
    if (!w) {
        done(lib::fail("окно " + label + " не найдено"));
        return;
    }
    auto* pending = new std::function<void(lib::Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
            w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(lib::Result<std::string>)>> done(
                        static_cast<std::function<void(lib::Result<std::string>)>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string text = error ? error->message : "ошибка скрипта";
                    if (error) g_error_free(error);
                    (*done)(lib::fail(text));
                    return;
                }
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                std::string text = json ? json : "null";
                g_free(json);
                g_object_unref(value);
                (*done)(std::move(text));
            },
            pending);
}

void set_default_window_icon(const std::string& image_path) {
    gtk_window_set_default_icon_from_file(image_path.c_str(), nullptr);
}

}  // namespace platform
