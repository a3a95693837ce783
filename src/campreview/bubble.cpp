/*
 * Shows, hides and feeds the camera bubble. Opening goes through create_window, which builds the
 * window hidden, places it and only then shows it; hiding tells the page, stores the geometry and
 * destroys the window. Two shared values, the mode and the dismissed flag, decide whether a bubble
 * is wanted, so they have to be set before the show or hide that depends on them. The picture
 * travels through a file, which is removed both when a hidden bubble is shown and when it goes.
 */
#include "campreview/bubble.h"

#include "campreview/geometry.h"
#include "config/config.h"
#include "events/events.h"
#include "logs/log.h"
#include "overlay/keeper.h"
#include "overlay/monitors.h"
#include "screenrec/camera/recorder.h"
#include "screenrec/camera/standby.h"
#include "storage/fsutil.h"

namespace campreview {
namespace fs = std::filesystem;
namespace {

// 16 × 1,048,576 = 16,777,216 bytes, passed as the limit for the read in fresh_frame.
constexpr std::uint64_t kMaxSnapshotBytes = 16ull << 20;

using namespace std::chrono_literals;

lib::WindowSpec bubble_spec(const BubbleGeometry& geometry) {
    lib::WindowSpec bubble;
    bubble.label = kBubbleLabel;
    bubble.url = "campreview.html";
    bubble.title = "Вы в кадре";
    bubble.width = static_cast<int>(geometry.width);
    bubble.height = static_cast<int>(geometry.height);
    bubble.min_width = 120;
    bubble.min_height = 108;
    bubble.decorations = false;
    bubble.resizable = true;
    bubble.transparent = true;
    bubble.always_on_top = true;
    bubble.skip_taskbar = true;
    // Stays hidden until create_window has set its bounds, so it does not appear in one place and
    // jump to another.
    bubble.visible = false;
    bubble.focusable = false;
    return bubble;
}

// The error_code overload reports a failure instead of throwing it, so a file that is absent or in
// use does not break off a show or a hide.
void remove_snapshot() {
    std::error_code ignored;
    fs::remove(snapshot_path(), ignored);
}

bool wanted() { return mode() != PreviewMode::Off && !dismissed.load(); }

// Builds or shows the bubble; a shown one keeps its place.
void create_window(lib::App& app, const BubbleGeometry& geometry) {
    // Read once, so the mode checked here is also the one sent to the page below, even if another
    // thread changes it in between.
    const PreviewMode now = mode();
    if (now == PreviewMode::Off || dismissed.load()) return;
    bool visible = false;
    if (!app.has_window(kBubbleLabel)) {
        if (const auto built = app.build_window(bubble_spec(geometry)); !built) {
            logs::warn("окно камеры не создалось: " + built.error());
            return;
        }
    } else {
        visible = app.window_visible(kBubbleLabel).value_or(false);
    }
    // Sent to a visible bubble too: going from standby to recording changes the page without
    // moving the window.
    emit_mode(now);
    if (!visible) {
        remove_snapshot();  // no stale picture
        // The cursor matters only when no monitor holds the saved position; an unreadable one
        // counts as the point 0, 0.
        const auto cursor = app.cursor_position().value_or(std::pair{0, 0});
        if (const auto bounds = bubble_bounds(app.monitors(), geometry, cursor))
            (void)app.set_window_bounds(kBubbleLabel, *bounds);
        app.show_window(kBubbleLabel);
        overlay::refresh_capture_exclusion(kBubbleLabel);
    }
    // Above the recorded programs, below the pill and the panel.
    overlay::keep_on_top(app, std::string(kBubbleLabel));
}

// Reads the window's physical bounds and turns the size back into logical pixels with the scale of
// the monitor under its top-left corner, or 1 if there is none. A window 360 pixels wide at scale
// 1.25 is stored as 288.
void save_geometry(lib::App& app) {
    const auto bounds = app.window_bounds(kBubbleLabel);
    if (!bounds) return;
    const auto monitor = overlay::monitor_at(app.monitors(), bounds->x, bounds->y);
    const auto configured = saved_geometry(config::load());
    const auto changed = geometry_to_save(configured, *bounds, monitor ? monitor->scale : 1.0);
    if (!changed) return;
    (void)config::update([&](config::Config& settings) {
        config::set_path(settings, "recording.camera_preview_w", changed->width);
        config::set_path(settings, "recording.camera_preview_h", changed->height);
        // The dereference holds because geometry_to_save sets a position in each geometry it
        // returns.
        config::set_path(settings, "recording.camera_preview_x", changed->position->first);
        config::set_path(settings, "recording.camera_preview_y", changed->position->second);
    });
}

void close_window(lib::App& app) {
    if (wanted()) return;  // wanted again meanwhile
    if (!app.has_window(kBubbleLabel)) return;
    // The bounds can be read only while the window exists, so saving comes before destroying. A
    // hidden bubble is not saved, as it may never have been placed.
    if (app.window_visible(kBubbleLabel).value_or(false)) save_geometry(app);
    (void)app.destroy_window(kBubbleLabel);
}

}  // namespace

fs::path snapshot_path() { return screenrec::camera::preview_snapshot_path(); }

void show_panel(lib::App& app) {
    if (dismissed.load()) return;
    create_window(app, saved_geometry(config::load()));
}

void hide_panel(lib::App& app) {
    // Told only when there: every stop hides the bubble, shown or not.
    if (app.has_window(kBubbleLabel)) emit_mode(PreviewMode::Off);
    close_window(app);
    remove_snapshot();
}

void emit_mode(PreviewMode mode) { events::emit_to(kBubbleLabel, "campreview:mode", {{"mode", mode_text(mode)}}); }

void emit_note(const std::string& text) {
    set_last_note(text);
    events::emit_to(kBubbleLabel, "campreview:note", {{"text", text}});
}

// The mode and the cleared dismissed flag must both be in place before show_panel, which would
// otherwise return without opening anything. Moving the generation on ends a standby watch that
// began with the earlier number.
void refresh(lib::App& app) {
    set_mode(PreviewMode::Recording);
    ++generation;
    screenrec::camera::stop_standby();
    set_last_note("");
    dismissed.store(false);
    show_panel(app);
}

void hide_unless_standby(lib::App& app) {
    if (mode() == PreviewMode::Standby) return;
    // Set before hide_panel, because close_window leaves a bubble alone while it is still wanted.
    set_mode(PreviewMode::Off);
    hide_panel(app);
}

void close_by_user(lib::App& app) {
    // Comes first: during a recording the mode stays Recording, and only this flag makes
    // close_window go through.
    dismissed.store(true);
    if (mode() == PreviewMode::Standby) {
        ++generation;
        screenrec::camera::stop_standby();
        // Changes the mode only if it is still Standby, so a recording that began since the check
        // above keeps its mode.
        change_mode(PreviewMode::Standby, PreviewMode::Off);
    }
    hide_panel(app);
}

std::vector<std::uint8_t> fresh_frame() {
    const fs::path path = snapshot_path();
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return {};
    const auto now = fs::file_time_type::clock::now();
    // A picture 2.4 s old is served, one exactly 2.5 s old is not. A write time in the future, as
    // after a clock change, also counts as not fresh.
    if (written > now || now - written >= 2500ms || dismissed.load()) return {};
    // One camera picture: a few hundred kilobytes.
    const auto bytes = fsutil::read_work_file(path, kMaxSnapshotBytes);
    if (!bytes) return {};
    return {bytes->begin(), bytes->end()};
}

}  // namespace campreview
