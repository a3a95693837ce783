#include "shell/gtk_host.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/config.h"
#include "lib/app_hooks.h"
#include "lib/launch_args.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/desktop_opener.h"
#include "platform/file_dialog.h"
#include "platform/gui.h"
#include "platform/message_dialog.h"
#include "platform/process.h"
#include "platform/screens.h"
#include "platform/single_instance.h"
#include "platform/webview.h"
#include "storage/fsutil.h"
#include "ui_close/close.h"
#include "ui_close/coordinator.h"

namespace shell {
namespace {

// How far apart a page's ends may come and still count in a row: read when
// a page ends, never on the start's way.
std::chrono::milliseconds streak_gap() {
    // The clamp keeps the configured value between zero and one day, and seconds become whole
    // milliseconds: 1.5 gives 1500, -3 gives 0 and 100000 gives 86400000.
    const double fallback = std::chrono::duration<double>(kStreakGap).count();
    const double seconds = std::clamp(config::get_f64(config::load(), kStreakGapKey, fallback), 0.0, 86400.0);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// "ipc://localhost/cmd?seq=1" → path "/cmd", query "seq=1".
void split_uri(const std::string& uri, std::string& path, std::string& query) {
    std::size_t start = uri.find("://");
    start = start == std::string::npos ? 0 : uri.find('/', start + 3);
    std::string rest = start == std::string::npos ? "/" : uri.substr(start);
    // The fragment goes before the query is looked for, so a "?" inside it is not taken for one:
    // "/a#b?c" gives path "/a" and no query.
    if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    const auto mark = rest.find('?');
    path = rest.substr(0, mark);  // rest always begins with "/"
    query = mark == std::string::npos ? std::string() : rest.substr(mark + 1);
}

DragKind kind_of(platform::WebDrag drag) {
    switch (drag) {
        case platform::WebDrag::Enter:
            return DragKind::Enter;
        case platform::WebDrag::Over:
            return DragKind::Over;
        case platform::WebDrag::Drop:
            return DragKind::Drop;
        default:
            return DragKind::Leave;
    }
}

// The options are loose JSON, read by type: a missing key or one of the wrong type counts as empty
// text or false instead of failing the dialog.
platform::FileDialogOptions dialog_options(const DialogRequest& request) {
    platform::FileDialogOptions options;
    options.save = request.save;
    const auto& o = request.options;
    if (!o.is_object()) return options;
    const auto text = [&o](const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto flag = [&o](const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_boolean() && it->get<bool>();
    };
    options.title = text("title");
    options.default_path = text("defaultPath");
    options.multiple = flag("multiple");
    options.directory = flag("directory");
    if (const auto filters = o.find("filters"); filters != o.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            if (!f.is_object()) continue;
            platform::FileFilter filter;
            if (const auto name = f.find("name"); name != f.end() && name->is_string()) filter.name = *name;
            if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                for (const auto& e : *ext)
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

std::string label_of(std::string_view label) { return std::string(label); }

bool recording_runs() {
    const auto& runs = lib::app_hooks().recording_runs;
    return runs && runs();
}

// Only the main window has the room and the plain shape for the stand-in
// page: an overlay is a strip or a circle whose clicks reach only its
// page's own parts, and the region's frame lies over what is filmed.
bool holds_stand_in(const std::string& label) { return label == lib::kMainWindowLabel; }

std::vector<platform::PixelBox> pixel_boxes(const std::vector<lib::ScreenRect>& rects) {
    std::vector<platform::PixelBox> boxes;
    for (const auto& r : rects) boxes.push_back({r.x, r.y, r.w, r.h});
    return boxes;
}

}  // namespace

// For the main window the answer is false although a close was asked for: the request goes on to
// ui_close, and this event closes nothing itself. Other windows close at once.
bool on_window_close_requested(lib::App& app, const std::string& label) {
    if (label != lib::kMainWindowLabel) return true;
    if (ui_close::installing_update.load()) return true;
    ui_close::request_main_close(app, ui_close::kCloseWindow);
    return false;
}

GtkHost::GtkHost(ApplicationContext context) : context_(std::move(context)) {
    // The core comes first because the callbacks below reach it through core_. They capture this
    // bare, so the host has to outlive the web windows that may call them.
    core_ = std::make_unique<Core>(*this, native_transport());
    if (!context_.icon_png.empty()) {
        // The platform takes the icon as a file path, so the bytes go into the instance directory.
        // If there is none, or the write fails, icon_path_ stays empty and the start goes on.
        if (const auto dir = platform::instance_dir()) {
            const auto path = *dir / "velmora-icon.png";
            if (fsutil::write_atomic(path, context_.icon_png)) {
                icon_path_ = path.string();
                platform::set_default_window_icon(icon_path_);
            }
        }
    }
    platform::WebCallbacks callbacks;
    callbacks.on_request = [this](const platform::WebPage& from, platform::WebRequest request,
                                  platform::WebRespond respond) {
        Request r;
        r.scheme = scheme_of(request.scheme);
        r.method = std::move(request.method);
        split_uri(request.uri, r.path, r.query);
        r.headers = std::move(request.headers);
        r.body = std::move(request.body);
        core_->handle(PageRef{from.page, from.label, from.url}, std::move(r),
                      [respond = std::move(respond)](Response answer) {
                          respond(platform::WebResponse{answer.status, std::move(answer.mime),
                                                        std::move(answer.headers), std::move(answer.body)});
                      });
    };
    callbacks.on_page_gone = [this](std::uint64_t page) { core_->page_gone(page); };
    callbacks.on_close_requested = [this](const std::string& label) { return on_window_close_requested(*this, label); };
    callbacks.on_destroyed = [this](const std::string& label) {
        // Both records are keyed by label, so a later window with the same label would otherwise
        // inherit this one's ends and its given-up page.
        recovery_.forget(label);
        given_up_.erase(label);
        // Closing the last window raises an exit request without a code.
        if (platform::web_window_labels().empty()) platform::gui_post([this] { exit_requested(std::nullopt); });
    };
    callbacks.on_moved = [this](const std::string& label, int x, int y) {
        if (const auto& moved = lib::app_hooks().on_window_moved) moved(*this, label, x, y);
    };
    callbacks.on_drag = [this](const platform::WebPage& to, platform::WebDrag kind,
                               const std::vector<std::string>& paths, int x, int y) {
        core_->drag_drop(PageRef{to.page, to.label, to.url}, kind_of(kind), paths, Position{x, y});
    };
    callbacks.on_process_ended = [this](const platform::WebProcessEnd& end) { recover_page(end); };
    callbacks.on_window_asked = [this](const std::string& label, const std::string& asked) {
        answer_window_ask(label, asked);
    };
    platform::webview_setup({"vl", "ipc", "asset", "vlvideo"}, std::move(callbacks));
    core_->install_event_sink();
}

GtkHost::~GtkHost() = default;

void GtkHost::run(std::function<void()> setup) {
    platform::gui_post(std::move(setup));
    platform::gui_run();
}

// The hook gets the request by reference and can veto it by setting prevented; the program then
// goes on as before. Otherwise on_exit runs before the process is replaced or ended.
void GtkHost::exit_requested(std::optional<int> code) {
    lib::ExitRequest request{code};
    lib::app_hooks().on_exit_requested(*this, request);
    // The restart request cannot be held back.
    if (request.prevented && code != lib::kRestartCode) return;
    lib::app_hooks().on_exit(*this);
    // Only a restart comes back here: start the program again with its kept arguments.
    const auto exe = platform::executable_path();
    auto args = lib::restart_args_record();
    if (exe && !args.empty()) {
        // argv holds bare pointers into the strings of args, which therefore has to live until
        // execv. The null entry ends the list: two arguments make three entries.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // execv replaces the process image and with it any unflushed stdio buffers, so output is
        // written out first. It returns only on failure, and then the program ends below.
        std::fflush(nullptr);
        ::execv(exe->c_str(), argv.data());
    }
    exit_process(0);
}

// recovery_ takes in this end and names the step: a message in the page's place, nothing, or a
// reload after a wait. What outlives this call works on a copy of end.
void GtkHost::recover_page(const platform::WebProcessEnd& end) {
    const RecoveryStep step = recovery_.on_end(end.label, std::chrono::steady_clock::now(), streak_gap());
    logs::warn(recovery_log_line(end, step));
    if (step.kind == RecoveryStep::Kind::ShowMessage) {
        if (holds_stand_in(end.label) &&
            platform::show_in_place_of_ended_page(end.page, given_up_page(end, step, recording_runs())))
            given_up_[end.label] = end;
        else
            ask_retry_or_close(end, step);
        return;
    }
    // The stand-in itself went: nothing of the page is left to click.
    if (step.kind == RecoveryStep::Kind::Nothing) {
        if (const auto ended = given_up_.find(end.label); ended != given_up_.end())
            ask_retry_or_close(ended->second, step);
        return;
    }
    // Scheduled rather than waited for, so the event loop keeps running. When reload_ended_page
    // returns false, no window:reloaded event goes out for a reload that did not start.
    platform::gui_post_after(step.after, [this, end] {
        const std::string notice = reload_notice(end);
        if (!platform::reload_ended_page(end.page, reload_notice_script(notice))) return;
        // A small overlay has no room for the notice: the main window tells it.
        if (end.label != lib::kMainWindowLabel)
            core_->emit(lib::kMainWindowLabel, "window:reloaded", {{"text", notice}});
    });
}

// A name that matches none of the three does nothing. The stop passes an empty continuation
// because no dialog has to be raised again on this path, unlike in ask_retry_or_close.
void GtkHost::answer_window_ask(const std::string& label, const std::string& asked) {
    if (asked == kStopAsk) stop_recording_then(label, [] {});
    if (asked == kRetryAsk) retry_page(label);
    if (asked == kCloseAsk) (void)platform::request_window_close(label);
}

// With the entry gone, a second click on the same retry does nothing. Forgetting the recovery
// record too keeps earlier ends from weighing on a reload the user asked for.
void GtkHost::retry_page(const std::string& label) {
    const auto ended = given_up_.find(label);
    if (ended == given_up_.end()) return;
    // Copied before the erase, which destroys the entry that reload_notice still needs.
    const platform::WebProcessEnd end = ended->second;
    given_up_.erase(ended);
    recovery_.forget(label);
    logs::info("окно " + label + ": страница загружается снова по просьбе пользователя");
    (void)platform::load_window_page(label, reload_notice_script(reload_notice(end)));
}

void GtkHost::ask_retry_or_close(const platform::WebProcessEnd& end, const RecoveryStep& step) {
    // The entry marks the window as still without its page. retry_page and on_destroyed remove it,
    // and ask_again stops once it is gone.
    given_up_[end.label] = end;
    const GivenUpQuestion question = given_up_question(end, step, recording_runs());
    platform::show_message_dialog(end.label, question.message,
                                  [this, end, step, asks = question.asks](std::optional<std::size_t> answer) {
                                      // The answer is an index into the asks that went with this
                                      // question: 1 picks asks[1]. No choice, or an index past the
                                      // end, counts as no ask, and the message comes back.
                                      const std::string asked = answer && *answer < asks.size() ? asks[*answer] : "";
                                      if (asked == kRetryAsk) return retry_page(end.label);
                                      // Nothing else in the window answers: the message stays while
                                      // it stands (a close may ask first, or be declined).
                                      const auto ask_again = [this, end, step] {
                                          // Each round builds the question anew and reads
                                          // recording_runs() again, so the message after a stop
                                          // can differ from the one before it.
                                          if (given_up_.contains(end.label)) ask_retry_or_close(end, step);
                                      };
                                      if (asked == kStopAsk) return stop_recording_then(end.label, ask_again);
                                      if (asked == kCloseAsk) (void)platform::request_window_close(end.label);
                                      ask_again();
                                  });
}

void GtkHost::stop_recording_then(const std::string& label, std::function<void()> then) {
    const auto& stop = lib::app_hooks().stop_recording;
    if (!stop) return then();
    logs::info("окно " + label + ": запись останавливается по просьбе пользователя");
    lib::App* app = this;
    // Shared: when no thread can be had the window still gets its message back.
    auto done = std::make_shared<std::function<void()>>(std::move(then));
    try {
        // The stop waits for the recording's files: not on the event loop.
        lib::spawn_thread({}, [app, stop, done] {
            // This runs on the new thread, with the lambda's own copy of the hook. The
            // continuation goes back through gui_post because it may read given_up_ and open a
            // dialog, which is event-loop work.
            stop(*app);
            platform::gui_post([done] { (*done)(); });
        }).detach();
    } catch (const std::system_error& e) {
        logs::error(std::string("окно " + label + ": поток остановки записи не запустился: ") + e.what());
        (*done)();
    }
}

void GtkHost::run_script(std::uint64_t page, std::string script) {
    platform::gui_post([page, script = std::move(script)] { platform::run_page_script(page, script); });
}

lib::Status GtkHost::minimize(const std::string& label) { return platform::iconify_window(label); }
lib::Result<bool> GtkHost::is_maximized(const std::string& label) { return platform::window_maximized(label); }
lib::Status GtkHost::maximize(const std::string& label) { return platform::maximize_window(label, true); }
lib::Status GtkHost::unmaximize(const std::string& label) { return platform::maximize_window(label, false); }
lib::Status GtkHost::request_close(const std::string& label) { return platform::request_window_close(label); }
lib::Status GtkHost::start_dragging(const std::string& label) {
    // The hook has the first word: true means it took the drag over, and the platform's own move
    // is not started as well.
    if (const auto& drag = lib::app_hooks().drag_window; drag && drag(*this, label)) return {};
    return platform::begin_move_drag(label);
}
lib::Status GtkHost::start_resize_dragging(const std::string& label, const std::string& edge) {
    return platform::begin_resize_drag(label, edge);
}

lib::Result<Position> GtkHost::outer_position(const std::string& label) {
    const auto at = platform::window_position(label);
    if (!at) return lib::fail(at.error());
    return Position{at->first, at->second};
}

void GtkHost::file_dialog(const std::string& label, const DialogRequest& request,
                          std::function<void(lib::Result<nlohmann::json>)> done) {
    auto options = dialog_options(request);
    platform::gui_post([label, options = std::move(options), done = std::move(done)]() mutable {
        // A save dialog ignores multiple. The flag sets the shape of the answer: one chosen file
        // gives ["/a"] with it and "/a" without. An empty choice gives null, and a failure stays a
        // failure.
        const bool multiple = options.multiple && !options.save;
        platform::file_dialog(label, options,
                              [multiple, done = std::move(done)](lib::Result<std::vector<std::string>> chosen) {
                                  if (!chosen) return done(lib::fail(chosen.error()));
                                  if (chosen->empty()) return done(nlohmann::json(nullptr));
                                  if (multiple) return done(nlohmann::json(*chosen));
                                  done(nlohmann::json(chosen->front()));
                              });
    });
}

lib::Status GtkHost::open_url(const std::string& url) { return platform::open_uri(url); }
lib::Status GtkHost::reveal_item(const std::string& path) { return platform::reveal_item(path); }

lib::Status GtkHost::show_picture_under(const std::string& label, const std::string& id,
                                        platform::PictureUnder picture) {
    // The lambda fills a local through a reference, which works only because gui_run_sync returns
    // after the work has run. The window calls below that return a result lean on the same rule.
    lib::Status shown;
    platform::gui_run_sync([&] { shown = platform::show_picture_under(label_of(label), id, std::move(picture)); });
    return shown;
}

void GtkHost::hide_picture_under(const std::string& label, const std::string& id) {
    // Nobody waits here, so the lambda takes its own copies of label and id; references could
    // dangle by the time it runs.
    platform::gui_post([label = label_of(label), id] { (void)platform::hide_picture_under(label, id); });
}

lib::Clock& GtkHost::clock() { return lib::steady_clock(); }

bool GtkHost::has_window(std::string_view label) {
    bool present = false;
    platform::gui_run_sync([&] { present = platform::has_web_window(label_of(label)); });
    return present;
}

void GtkHost::ask_without_page(std::string_view label, const platform::MessageDialog& question,
                               std::function<void(std::optional<std::size_t>)> answered) {
    platform::gui_post([label = label_of(label), question, answered = std::move(answered)]() mutable {
        platform::show_message_dialog(label, question, std::move(answered));
    });
}

bool GtkHost::page_answers(std::string_view label) {
    bool answers = false;
    platform::gui_run_sync([&] {
        // Both questions are put in one visit to the event loop, so they describe the same moment.
        // A window that has given up its page still exists but does not answer.
        answers = platform::has_web_window(label_of(label)) && !platform::web_window_given_up(label_of(label));
    });
    return answers;
}

lib::Status GtkHost::build_window(const lib::WindowSpec& window) {
    platform::WebWindowOptions options;
    options.label = window.label;
    options.url = core_->transport().page_origin + "/" + window.url;
    options.title = window.title;
    options.width = window.width;
    options.height = window.height;
    options.min_width = window.min_width;
    options.min_height = window.min_height;
    options.center = window.center;
    options.decorations = window.decorations;
    options.resizable = window.resizable;
    options.transparent = window.transparent;
    options.keep_above = window.always_on_top;
    options.skip_taskbar = window.skip_taskbar;
    options.visible = window.visible;
    options.focusable = window.focusable;
    options.paint_gate = window.shown_once_painted;
    options.clicks_once_drawn = window.clicks_once_drawn;
    options.ground = window.ground;
    options.pictures_under = window.pictures_under;
    // With a cookie file the window shows a site at its own url, which replaces the one built
    // above. It gets no local patterns, bridge script or init script, so the bridge stays with the
    // shell's own pages.
    if (window.site_cookie_file) {
        options.url = window.url;
        options.cookie_file = window.site_cookie_file;
    } else {
        options.local_patterns = {core_->transport().page_origin + "/*"};
        options.all_frame_scripts = {core_->bridge_script(window.label)};
        if (window.init_script) options.top_frame_scripts = {*window.init_script};
    }
    lib::Status built;
    platform::gui_run_sync([&] { built = platform::create_web_window(options); });
    return built;
}

void GtkHost::show_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::show_window(label_of(label)); });
}

void GtkHost::unminimize_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::deiconify_window(label_of(label)); });
}

void GtkHost::focus_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::present_window(label_of(label)); });
}

void GtkHost::minimize_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::iconify_window(label_of(label)); });
}

std::optional<bool> GtkHost::window_minimized(std::string_view label) {
    // Stays empty when the platform cannot tell, which keeps "not minimized" (false) apart from
    // "unknown" (no value). window_maximized and window_visible answer the same way.
    std::optional<bool> answer;
    platform::gui_run_sync([&] {
        if (const auto iconified = platform::window_iconified(label_of(label))) answer = *iconified;
    });
    return answer;
}

void GtkHost::raise_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::raise_window(label_of(label)); });
}

void GtkHost::run_window_script(std::string_view label, const std::string& script) {
    platform::gui_run_sync([&] { (void)platform::run_window_script(label_of(label), script); });
}

std::optional<bool> GtkHost::window_maximized(std::string_view label) {
    std::optional<bool> answer;
    platform::gui_run_sync([&] {
        if (const auto maximized = platform::window_maximized(label_of(label))) answer = *maximized;
    });
    return answer;
}

void GtkHost::set_window_maximized(std::string_view label, bool maximized) {
    platform::gui_run_sync([&] { (void)platform::maximize_window(label_of(label), maximized); });
}

lib::Status GtkHost::destroy_window(std::string_view label) {
    lib::Status destroyed;
    platform::gui_run_sync([&] { destroyed = platform::destroy_window(label_of(label)); });
    return destroyed;
}

void GtkHost::hide_window(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::hide_window(label_of(label)); });
}

std::optional<bool> GtkHost::window_visible(std::string_view label) {
    std::optional<bool> visible;
    platform::gui_run_sync([&] {
        if (auto shown = platform::window_visible(label_of(label))) visible = *shown;
    });
    return visible;
}

lib::Status GtkHost::set_window_bounds(std::string_view label, lib::ScreenRect bounds) {
    lib::Status placed;
    platform::gui_run_sync([&] {
        placed = platform::set_window_box(label_of(label), {bounds.x, bounds.y, bounds.w, bounds.h});
    });
    return placed;
}

lib::Result<lib::ScreenRect> GtkHost::window_bounds(std::string_view label) {
    // This failure is just a starting value: both branches of the lambda replace it, with the box
    // or with the platform's own error.
    lib::Result<lib::ScreenRect> bounds = lib::fail("");
    platform::gui_run_sync([&] {
        if (auto box = platform::window_box(label_of(label)))
            bounds = lib::ScreenRect{box->x, box->y, box->w, box->h};
        else
            bounds = lib::fail(box.error());
    });
    return bounds;
}

// The whole of work crosses over as one job, so the window calls in it are not queued one by one.
void GtkHost::run_window_steps(const std::function<void()>& work) { platform::gui_run_sync(work); }

lib::Status GtkHost::set_input_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) {
    const auto boxes = pixel_boxes(rects);
    lib::Status shaped;
    platform::gui_run_sync([&] { shaped = platform::set_window_input_shape(label_of(label), boxes); });
    return shaped;
}

lib::Status GtkHost::set_visible_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) {
    const auto boxes = pixel_boxes(rects);
    lib::Status shaped;
    platform::gui_run_sync([&] { shaped = platform::set_window_visible_shape(label_of(label), boxes); });
    return shaped;
}

void GtkHost::mark_painted(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::mark_window_painted(label_of(label)); });
}

void GtkHost::mark_drawn(std::string_view label) {
    platform::gui_run_sync([&] { (void)platform::release_held_clicks(label_of(label)); });
}

std::vector<lib::MonitorArea> GtkHost::monitors() {
    std::vector<lib::MonitorArea> monitors;
    platform::gui_run_sync([&] {
        // The braces fill MonitorArea by position: whole screen, work area, scale, primary. The
        // first two have the same shape, so swapping them would still compile.
        for (const auto& area : platform::screen_areas())
            monitors.push_back({{area.rect.x, area.rect.y, area.rect.w, area.rect.h},
                                {area.work.x, area.work.y, area.work.w, area.work.h},
                                static_cast<double>(area.scale),
                                area.primary});
    });
    return monitors;
}

std::optional<std::pair<int, int>> GtkHost::cursor_position() {
    // Asked directly, without gui_run_sync. An unknown pointer gives no value rather than 0,0,
    // which is a real place on the screen.
    const auto pointer = platform::x_pointer();
    if (!pointer) return std::nullopt;
    return std::pair{pointer->x, pointer->y};
}

std::vector<lib::WindowSpec> GtkHost::window_configs() { return context_.windows; }

// True says the request was queued, not that the program will end: exit_requested runs later on
// the loop, where the hook can still hold it back unless the code is kRestartCode.
bool GtkHost::request_exit(int code) {
    platform::gui_post([this, code] { exit_requested(code); });
    return true;
}

void GtkHost::exit_process(int code) {
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
    // written out here.
    std::fflush(nullptr);
    // Threads of the program may still run: static objects are left alone.
    std::_Exit(code);
}

lib::Result<std::unique_ptr<platform::TrayIcon>> GtkHost::create_tray(const platform::TraySpec& desc) {
    // A Result needs some value from the start; the call replaces this one. The tray icon then
    // belongs to the caller, as the host keeps no pointer to it.
    lib::Result<std::unique_ptr<platform::TrayIcon>> tray = lib::fail("трей не создан");
    platform::gui_run_sync([&] { tray = platform::create_tray(desc); });
    return tray;
}

// Empty when no icon was given or the constructor could not write it.
std::string GtkHost::icon_path() { return icon_path_; }

}  // namespace shell
