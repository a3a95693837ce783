/*
 * Runs the shell core against a host that has no real windows: requests come in as JSON lines, and
 * whatever the core or the program asks of a window goes out as JSON lines. run_stdio_host reads
 * one line at a time and calls the core or the host for it, so operations start in input order.
 * StdioHost keeps just enough state by window label to answer questions about visibility, bounds
 * and maximizing. The host is registered as the global application handle before the core is
 * built, and is withdrawn after the input ends.
 */
#include "shell/stdio_host.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "lib/app.h"
#include "lib/base64.h"
#include "lib/json_in.h"
#include "shell/asset_scope.h"
#include "shell/core.h"
#include "shell/gtk_host.h"

namespace shell {
namespace {

// Serves two callers: the core through Host and the rest of the program through lib::App. Methods
// that both change state and write a line do the change in an inner block and write after it, so
// state_lock_ and out_lock_ are not held together and cannot deadlock on each other. Keep that
// order when adding a method.
class StdioHost final : public Host, public lib::App {
public:
    explicit StdioHost(std::ostream& out) : out_(out) {}

    // The text is built before the lock is taken, so the lock covers only the output. It keeps
    // lines from different threads whole, and the flush lets a waiting reader see each line at
    // once. Invalid UTF-8 is replaced instead of throwing.
    void write(const nlohmann::json& line) {
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::lock_guard lock(out_lock_);
        out_ << text << '\n';
        out_.flush();
    }

    void run_script(std::uint64_t page, std::string script) override {
        write({{"op", "script"}, {"page", page}, {"script", script}});
    }
    lib::Status minimize(const std::string& label) override { return op(label, "minimize"); }
    lib::Result<bool> is_maximized(const std::string& label) override {
        std::lock_guard lock(state_lock_);
        // A label seen for the first time gets an entry with false, so the answer does not depend
        // on the window being known.
        return maximized_[label];
    }
    lib::Status maximize(const std::string& label) override {
        {
            std::lock_guard lock(state_lock_);
            // The state changes before the line goes out, so a reader that reacts to the line
            // finds the new value.
            maximized_[label] = true;
        }
        return op(label, "maximize");
    }
    lib::Status unmaximize(const std::string& label) override {
        {
            std::lock_guard lock(state_lock_);
            maximized_[label] = false;
        }
        return op(label, "unmaximize");
    }
    // As in the product: the main window's close becomes the close handshake.
    lib::Status request_close(const std::string& label) override {
        (void)op(label, "close_requested");
        // A true answer adds a "close" line after "close_requested"; with false the first line
        // stands alone. Neither removes the label from windows_.
        if (on_window_close_requested(*this, label)) return op(label, "close");
        return lib::Ok{};
    }
    lib::Status start_dragging(const std::string& label) override { return op(label, "start_dragging"); }
    lib::Status start_resize_dragging(const std::string& label, const std::string& edge) override {
        write({{"op", "window"}, {"label", label}, {"action", "start_resize_dragging"}, {"edge", edge}});
        return lib::Ok{};
    }
    lib::Result<Position> outer_position(const std::string& label) override {
        (void)op(label, "outer_position");
        return Position{100, 200};
    }
    void file_dialog(const std::string& label, const DialogRequest& request,
                     std::function<void(lib::Result<nlohmann::json>)> done) override {
        write({{"op", "window"},
               {"label", label},
               {"action", request.save ? "save_dialog" : "open_dialog"},
               {"options", request.options}});
        nlohmann::json value;
        {
            std::lock_guard lock(state_lock_);
            // The answer is taken out and reset to null, so it serves one dialog. After one
            // dialog_result of "/a", the first dialog receives "/a" and the second null, which
            // means cancelled.
            value = std::move(dialog_result_);
            dialog_result_ = nullptr;
        }
        // Called on the caller's thread before file_dialog returns, with no lock held, so the
        // callback may use the host again, even for another dialog.
        done(value);
    }
    lib::Status open_url(const std::string& url) override {
        write({{"op", "window"}, {"label", ""}, {"action", "open_url"}, {"url", url}});
        return lib::Ok{};
    }
    lib::Status reveal_item(const std::string& path) override {
        write({{"op", "window"}, {"label", ""}, {"action", "reveal_item"}, {"path", path}});
        return lib::Ok{};
    }

    // The application handle: windows are only names here; what is asked of
    // them is written out for the test.
    lib::Clock& clock() override { return lib::steady_clock(); }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(state_lock_);
        return windows_.count(std::string(label)) != 0;
    }
    lib::Status build_window(const lib::WindowSpec& desc) override {
        {
            std::lock_guard lock(state_lock_);
            // Building under a label that is already known keeps one entry and replaces its
            // bounds.
            windows_.insert(desc.label);
            if (desc.visible) shown_.insert(desc.label);
            bounds_[desc.label] = {0, 0, desc.width, desc.height};
        }
        write({{"op", "window"}, {"label", desc.label}, {"action", "build"}, {"url", desc.url}, {"title", desc.title}});
        return lib::Ok{};
    }
    void show_window(std::string_view label) override {
        {
            std::lock_guard lock(state_lock_);
            shown_.insert(std::string(label));
        }
        (void)op(std::string(label), "show");
    }
    void unminimize_window(std::string_view label) override { (void)op(std::string(label), "unminimize"); }
    void focus_window(std::string_view label) override { (void)op(std::string(label), "focus"); }
    void minimize_window(std::string_view label) override { (void)minimize(std::string(label)); }
    std::optional<bool> window_minimized(std::string_view label) override {
        std::lock_guard lock(state_lock_);
        // An unknown window gives no value. A known one is never reported as minimized, since
        // minimize only writes its line and stores nothing.
        if (!windows_.count(std::string(label))) return std::nullopt;
        return false;
    }
    void raise_window(std::string_view label) override { (void)op(std::string(label), "raise"); }
    void run_window_script(std::string_view label, const std::string& script) override {
        write({{"op", "window"}, {"label", label}, {"action", "script"}, {"script", script}});
    }
    std::optional<bool> window_maximized(std::string_view label) override {
        std::lock_guard lock(state_lock_);
        // Unlike window_minimized, this gives a value for unknown labels too: false until maximize
        // is called.
        return maximized_[std::string(label)];
    }
    void set_window_maximized(std::string_view label, bool on) override {
        (void)(on ? maximize(std::string(label)) : unmaximize(std::string(label)));
    }
    lib::Status destroy_window(std::string_view label) override {
        {
            std::lock_guard lock(state_lock_);
            // After this the label is unknown to has_window, and window_bounds fails for it.
            windows_.erase(std::string(label));
            shown_.erase(std::string(label));
            bounds_.erase(std::string(label));
        }
        return op(std::string(label), "destroy");
    }
    void hide_window(std::string_view label) override {
        {
            std::lock_guard lock(state_lock_);
            shown_.erase(std::string(label));
        }
        (void)op(std::string(label), "hide");
    }
    std::optional<bool> window_visible(std::string_view label) override {
        std::lock_guard lock(state_lock_);
        if (!windows_.count(std::string(label))) return std::nullopt;
        // A window known only through add_window is not in shown_, so it reads as hidden until
        // show_window is called.
        return shown_.count(std::string(label)) != 0;
    }
    lib::Status set_window_bounds(std::string_view label, lib::ScreenRect bounds) override {
        {
            std::lock_guard lock(state_lock_);
            bounds_[std::string(label)] = bounds;
        }
        // Bounds go out as x, y, width, height: a 300 by 200 window at 10, 20 is written as
        // [10,20,300,200].
        write({{"op", "window"},
               {"label", label},
               {"action", "bounds"},
               {"bounds", {bounds.x, bounds.y, bounds.w, bounds.h}}});
        return lib::Ok{};
    }
    lib::Result<lib::ScreenRect> window_bounds(std::string_view label) override {
        std::lock_guard lock(state_lock_);
        const auto it = bounds_.find(std::string(label));
        // A window added through add_window has no bounds either, so this fails until
        // set_window_bounds stores some.
        if (it == bounds_.end()) return lib::fail("окно " + std::string(label) + " не найдено");
        return it->second;
    }
    lib::Status set_input_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) override {
        // Starting from an explicit array makes an empty list go out as [] and not as null.
        auto shape = nlohmann::json::array();
        for (const auto& r : rects) shape.push_back({r.x, r.y, r.w, r.h});
        write({{"op", "window"}, {"label", label}, {"action", "input_shape"}, {"rects", shape}});
        return lib::Ok{};
    }
    // Pages in a browser are drawn whole.
    lib::Status set_visible_shape(std::string_view, const std::vector<lib::ScreenRect>&) override { return lib::Ok{}; }
    // One full-HD monitor with the pointer at its origin.
    std::vector<lib::MonitorArea> monitors() override { return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true}}; }
    std::optional<std::pair<int, int>> cursor_position() override { return std::pair{0, 0}; }
    std::vector<lib::WindowSpec> window_configs() override { return {}; }
    bool request_exit(int code) override {
        write({{"op", "exit"}, {"code", code}});
        // Only reports the request: the process and the input loop go on.
        return true;
    }
    void exit_process(int code) override {
        write({{"op", "exit"}, {"code", code}});
        // Ends the process without running destructors or exit handlers; write has already flushed
        // the exit line.
        std::_Exit(code);
    }
    lib::Result<std::unique_ptr<platform::TrayIcon>> create_tray(const platform::TraySpec&) override {
        return lib::fail("в тестовом окружении нет трея");
    }
    std::string icon_path() override { return {}; }

    // A window the test opened.
    void add_window(const std::string& label) {
        std::lock_guard lock(state_lock_);
        windows_.insert(label);
    }

    // A second answer set before any dialog opens replaces the first; answers do not queue.
    void set_dialog_result(nlohmann::json value) {
        std::lock_guard lock(state_lock_);
        dialog_result_ = std::move(value);
    }

private:
    // Reports Ok in every case, so window operations that end here cannot fail for an unknown
    // label.
    lib::Status op(const std::string& label, const char* action) {
        write({{"op", "window"}, {"label", label}, {"action", action}});
        return lib::Ok{};
    }

    // Held by reference, so the stream must outlive the host.
    std::ostream& out_;
    std::mutex out_lock_;
    // Guards every field below it; out_lock_ guards the stream alone.
    std::mutex state_lock_;
    std::map<std::string, bool> maximized_;
    std::set<std::string> windows_;
    std::set<std::string> shown_;
    std::map<std::string, lib::ScreenRect> bounds_;
    nlohmann::json dialog_result_;
};

// Expects an object, which the input loop has checked before calling. Missing fields become page 0
// and empty texts.
PageRef page_of(const nlohmann::json& line) {
    return {line.value("page", std::uint64_t{0}), line.value("label", std::string()), line.value("url", std::string())};
}

}  // namespace

void run_stdio_host(std::istream& in, std::ostream& out) {
    // A stream tied to the output flushes it before every read, outside the
    // writers' lock: two threads flushing one buffer wrote some lines twice.
    in.tie(nullptr);
    // Declared before the core, so it is destroyed after it; the core and the callbacks below
    // refer to it.
    StdioHost host(out);
    lib::set_app(&host);
    Core core(host, http_transport());
    core.install_event_sink();
    core.set_call_observer([&host](const PageRef& from, const std::string& key) {
        host.write({{"op", "call"}, {"page", from.page}, {"label", from.label}, {"key", key}});
    });
    // Written once the event sink and the call observer are in place, so a test that waits for
    // this line misses no events or calls.
    host.write({{"op", "ready"}});

    std::string text;
    while (std::getline(in, text)) {
        const auto line = lib::parse_json(text).value_or(nullptr);
        // A line that does not parse becomes null and is skipped like any other value that is not
        // an object, so one bad line does not end the loop. An object with an unknown op matches
        // no branch below and gets no reply.
        if (!line.is_object()) continue;
        const std::string op = line.value("op", std::string());
        if (op == "request") {
            Request req;
            req.scheme = scheme_of(line.value("scheme", std::string("page")));
            req.method = line.value("method", std::string("GET"));
            req.path = line.value("path", std::string("/"));
            req.query = line.value("query", std::string());
            // Header values that are not texts are left out, and the rest of the request goes on.
            if (line.contains("headers") && line["headers"].is_object())
                for (const auto& [k, v] : line["headers"].items())
                    if (v.is_string()) req.headers.emplace_back(k, v.get<std::string>());
            // A body that cannot be decoded is treated as empty, the same as a missing one.
            req.body = lib::base64_decode(line.value("body", std::string())).value_or(std::string());
            const auto id = line.value("id", std::uint64_t{0});
            // The id is copied into the callback, so a response given after later lines have been
            // read still carries its own request's number.
            core.handle(page_of(line), std::move(req), [&host, id](Response r) {
                nlohmann::json headers = nlohmann::json::array();
                // Each header becomes a [name, value] pair in an array, which keeps the order and
                // repeated names; an object would hold one value per name.
                for (auto& [k, v] : r.headers) headers.push_back({k, v});
                host.write({{"op", "response"},
                            {"id", id},
                            {"status", r.status},
                            {"mime", r.mime},
                            {"headers", headers},
                            {"body", lib::base64_encode(r.body)}});
            });
        } else if (op == "bridge") {
            // Makes the label known to has_window before the script is handed out, without a
            // "build" line.
            host.add_window(line.value("label", std::string()));
            host.write({{"op", "bridge"},
                        {"id", line.value("id", std::uint64_t{0})},
                        {"script", core.bridge_script(line.value("label", std::string()))}});
        } else if (op == "page_gone") {
            core.page_gone(line.value("page", std::uint64_t{0}));
        } else if (op == "emit") {
            core.emit(line.value("label", std::string()), line.value("event", std::string()),
                      line.contains("payload") ? line["payload"] : nlohmann::json(nullptr));
        } else if (op == "drag") {
            static const std::map<std::string, DragKind> kKinds = {{"enter", DragKind::Enter},
                                                                   {"over", DragKind::Over},
                                                                   {"drop", DragKind::Drop},
                                                                   {"leave", DragKind::Leave}};
            const auto kind = kKinds.find(line.value("type", std::string()));
            // An unknown drag type is skipped without a reply.
            if (kind == kKinds.end()) continue;
            // The position is always 0, 0, because the input line has no coordinates.
            core.drag_drop(page_of(line), kind->second, line.value("paths", std::vector<std::string>{}), Position{});
        } else if (op == "allow_asset") {
            const auto done = allow_asset(line.value("path", std::string()));
            nlohmann::json reply = {{"op", "allowed"}, {"id", line.value("id", std::uint64_t{0})}, {"ok", done.ok()}};
            // The error text is present only when ok is false.
            if (!done) reply["error"] = done.error();
            host.write(reply);
        } else if (op == "dialog_result") {
            // A missing value counts as null, so the next dialog reads as cancelled.
            host.set_dialog_result(line.contains("value") ? line["value"] : nlohmann::json(nullptr));
        }
    }
    // The sink was installed through core and the application handle points at host; both are
    // locals, so the globals are cleared before either is destroyed.
    events::set_sink({});
    lib::set_app(nullptr);
}

}  // namespace shell
