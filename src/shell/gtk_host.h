#pragma once
// The product's window shell: GTK windows with WebKitGTK views on the custom
// schemes vl/ipc/asset/vlvideo, served by the shell core, plus the
// application handle (windows, tray, run loop, exit) the rest of the program uses.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "shell/context.h"
#include "shell/core.h"
#include "shell/host.h"
#include "shell/page_recovery.h"

namespace shell {

class GtkHost final : public Host, public lib::App {
public:
    // Call on the event-loop thread after platform::gui_init().
    explicit GtkHost(ApplicationContext context);
    ~GtkHost() override;

    Core& core() { return *core_; }

    // Runs the event loop with `setup` as its first work. Returns only when
    // the program restarts itself.
    void run(std::function<void()> setup);

    // The run loop's exit request (absent code: the last window has closed).
    void exit_requested(std::optional<int> code);

    // Host
    void run_script(std::uint64_t page, std::string script) override;
    lib::Status minimize(const std::string& label) override;
    lib::Result<bool> is_maximized(const std::string& label) override;
    lib::Status maximize(const std::string& label) override;
    lib::Status unmaximize(const std::string& label) override;
    lib::Status request_close(const std::string& label) override;
    lib::Status start_dragging(const std::string& label) override;
    lib::Status start_resize_dragging(const std::string& label, const std::string& edge) override;
    lib::Result<Position> outer_position(const std::string& label) override;
    void file_dialog(const std::string& label, const DialogRequest& request,
                     std::function<void(lib::Result<nlohmann::json>)> done) override;
    lib::Status open_url(const std::string& url) override;
    lib::Status reveal_item(const std::string& path) override;
    lib::Status show_picture_under(const std::string& label, const std::string& id,
                                   platform::PictureUnder picture) override;
    void hide_picture_under(const std::string& label, const std::string& id) override;

    // lib::App
    lib::Clock& clock() override;
    bool has_window(std::string_view label) override;
    bool page_answers(std::string_view label) override;
    void ask_without_page(std::string_view label, const platform::MessageDialog& question,
                          std::function<void(std::optional<std::size_t>)> answered) override;
    lib::Status build_window(const lib::WindowSpec& desc) override;
    void show_window(std::string_view label) override;
    void unminimize_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void minimize_window(std::string_view label) override;
    std::optional<bool> window_minimized(std::string_view label) override;
    void raise_window(std::string_view label) override;
    void run_window_script(std::string_view label, const std::string& script) override;
    std::optional<bool> window_maximized(std::string_view label) override;
    void set_window_maximized(std::string_view label, bool maximized) override;
    lib::Status destroy_window(std::string_view label) override;
    void hide_window(std::string_view label) override;
    std::optional<bool> window_visible(std::string_view label) override;
    lib::Status set_window_bounds(std::string_view label, lib::ScreenRect bounds) override;
    lib::Result<lib::ScreenRect> window_bounds(std::string_view label) override;
    void run_window_steps(const std::function<void()>& work) override;
    lib::Status set_input_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) override;
    lib::Status set_visible_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) override;
    void mark_painted(std::string_view label) override;
    void mark_drawn(std::string_view label) override;
    std::vector<lib::MonitorArea> monitors() override;
    std::optional<std::pair<int, int>> cursor_position() override;
    std::vector<lib::WindowSpec> window_configs() override;
    bool request_exit(int code) override;
    void exit_process(int code) override;
    lib::Result<std::unique_ptr<platform::TrayIcon>> create_tray(const platform::TraySpec& desc) override;
    std::string icon_path() override;

private:
    // The process showing a window's page ended: the page comes back, or a message in its place.
    void recover_page(const platform::WebProcessEnd& end);
    // What a link of the stand-in page, or a button of the message in its place, asked.
    void answer_window_ask(const std::string& label, const std::string& asked);
    // The user asked the stand-in page of a window to load the page again.
    void retry_page(const std::string& label);
    // The stand-in page could not be shown or went with its own process: the
    // shell's own message offers the same, for as long as the window stands
    // without its page.
    void ask_retry_or_close(const platform::WebProcessEnd& end, const RecoveryStep& step);
    // The user asked a window without its page to stop the recording: it
    // stops off the event loop, then `then` runs on it.
    void stop_recording_then(const std::string& label, std::function<void()> then);

    ApplicationContext context_;
    std::unique_ptr<Core> core_;
    std::string icon_path_;
    PageRecovery recovery_;
    // The last end of each window that gave way to the stand-in page.
    std::map<std::string, platform::WebProcessEnd> given_up_;
};

// The window-event handler for a close request of a window: the main window's
// close becomes the close handshake (unless an update is being installed).
// True lets the window close.
bool on_window_close_requested(lib::App& app, const std::string& label);

}  // namespace shell
