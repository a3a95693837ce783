/*
 * Stands in for the application without a desktop. Window calls change label sets and maps and,
 * for many of them, add a line to an action log that the test reads back; exits and the tray are
 * recorded likewise. One non-recursive mutex guards the window state and the logs, so hooks and
 * note() run outside it. Tests steer the answers through the public fields, and time comes from a
 * FakeClock unless the handle was made with RealTime.
 */
#pragma once
// An application handle for tests: windows are names in a set, the tray and
// the run loop only record what is asked of them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "lib/clock.h"
#include "support/fake_clock.h"

namespace testsupport {

// Shared by FakeApp::tray and the FakeTray, so a test can still read it after the code under test
// has dropped its icon. It has no lock of its own.
struct TrayRecord {
    platform::TraySpec desc;
    std::size_t menu = 0;
    std::string title;
    bool visible = true;
    std::vector<bool> visibility_changes;
    std::map<std::string, std::string> item_texts;  // "<menu>/<id>" -> text
    bool hosted = true;                             // a tray host shows the icon
};

class FakeTray final : public platform::TrayIcon {
public:
    explicit FakeTray(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
    void show_menu(std::size_t menu) override { record_->menu = menu; }
    void set_item_text(std::size_t menu, const std::string& id, const std::string& text) override {
        // Item "quit" of menu 0 is stored under "0/quit"; a later text for the same item replaces
        // the earlier one.
        record_->item_texts[std::to_string(menu) + "/" + id] = text;
    }
    void set_title(const std::string& title) override { record_->title = title; }
    void set_visible(bool visible) override {
        record_->visible = visible;
        record_->visibility_changes.push_back(visible);
    }
    bool hosted() override { return record_->hosted; }

private:
    std::shared_ptr<TrayRecord> record_;
};

class FakeApp final : public lib::App {
public:
    explicit FakeApp(FakeClock::Mode mode = FakeClock::Mode::Manual) : clock_(mode) {}
    // For a child process that stands for the program: waits take real time.
    struct RealTime {};
    explicit FakeApp(RealTime) : real_time_(true) {}

    FakeClock& fake_clock() { return clock_; }
    // With RealTime the fake clock is bypassed, and advancing it has no effect on code that waits
    // on clock().
    lib::Clock& clock() override { return real_time_ ? lib::steady_clock() : static_cast<lib::Clock&>(clock_); }

    // Makes the label known but neither shown nor given bounds: window_visible() answers false and
    // window_bounds() fails until something sets them.
    void add_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.insert(label);
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.count(std::string(label)) != 0;
    }
    lib::Status build_window(const lib::WindowSpec& desc) override {
        // Called before the lock is taken, so the hook may use this handle itself.
        if (before_build) before_build();
        std::lock_guard lock(mutex_);
        // Recorded before the error check, so `built` also lists attempts that build_error made
        // fail.
        built.push_back(desc);
        if (!build_error.empty()) return lib::fail(build_error);
        windows_.insert(desc.label);
        if (desc.visible) shown_.insert(desc.label);
        // Only the size comes from the spec; a new window sits at 0, 0.
        bounds[desc.label] = {0, 0, desc.width, desc.height};
        return {};
    }
    void show_window(std::string_view label) override {
        {
            // The inner block releases the mutex before note() takes it again; holding it across
            // the call would deadlock.
            std::lock_guard lock(mutex_);
            shown_.insert(std::string(label));
        }
        note("show " + std::string(label));
    }
    void unminimize_window(std::string_view label) override { note("unminimize " + std::string(label)); }
    void focus_window(std::string_view label) override { note("focus " + std::string(label)); }
    void minimize_window(std::string_view label) override {
        {
            std::lock_guard lock(mutex_);
            minimized.insert(std::string(label));
        }
        note("minimize " + std::string(label));
    }
    std::optional<bool> window_minimized(std::string_view label) override {
        std::lock_guard lock(mutex_);
        // An unknown window gives nullopt, which is not the same answer as false for a known one
        // that is not minimized.
        if (!windows_.count(std::string(label))) return std::nullopt;
        return minimized.count(std::string(label)) != 0;
    }
    void raise_window(std::string_view label) override { note("raise " + std::string(label)); }
    void run_window_script(std::string_view label, const std::string& script) override {
        note("script " + std::string(label) + " " + script);
    }
    std::optional<bool> window_maximized(std::string_view) override { return false; }
    void set_window_maximized(std::string_view label, bool) override { note("maximize " + std::string(label)); }
    lib::Status destroy_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        windows_.erase(std::string(label));
        shown_.erase(std::string(label));
        // Written to the log directly because the mutex is already held here. Bounds and shapes
        // keep their entries, so a test can still look at the last geometry of a destroyed window.
        actions_.push_back("destroy " + std::string(label));
        return {};
    }
    void hide_window(std::string_view label) override {
        {
            std::lock_guard lock(mutex_);
            shown_.erase(std::string(label));
        }
        note("hide " + std::string(label));
    }
    std::optional<bool> window_visible(std::string_view label) override {
        std::lock_guard lock(mutex_);
        // Asks windows_ first: a label that was shown but never added or built still gives
        // nullopt.
        if (!windows_.count(std::string(label))) return std::nullopt;
        return shown_.count(std::string(label)) != 0;
    }
    lib::Status set_window_bounds(std::string_view label, lib::ScreenRect rect) override {
        std::lock_guard lock(mutex_);
        // Accepts labels that were never built, and window_bounds() then finds them.
        bounds[std::string(label)] = rect;
        return {};
    }
    lib::Result<lib::ScreenRect> window_bounds(std::string_view label) override {
        std::lock_guard lock(mutex_);
        const auto it = bounds.find(std::string(label));
        if (it == bounds.end()) return lib::fail("окна нет");
        return it->second;
    }
    lib::Status set_input_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) override {
        std::lock_guard lock(mutex_);
        // Each call replaces the previous shape. An empty list is stored as an entry, so it
        // differs from a shape that was never set.
        shapes[std::string(label)] = rects;
        return {};
    }
    lib::Status set_visible_shape(std::string_view label, const std::vector<lib::ScreenRect>& rects) override {
        std::lock_guard lock(mutex_);
        visible_shapes[std::string(label)] = rects;
        return {};
    }
    std::vector<lib::MonitorArea> monitors() override {
        std::lock_guard lock(mutex_);
        return monitor_areas;
    }
    std::optional<std::pair<int, int>> cursor_position() override {
        std::lock_guard lock(mutex_);
        return cursor;
    }
    std::vector<lib::WindowSpec> window_configs() override { return configs; }
    bool request_exit(int code) override {
        {
            std::lock_guard lock(mutex_);
            exit_requests_.push_back(code);
        }
        // Runs outside the lock and before loop_running is read, so the hook may use the handle
        // and even change the answer returned.
        if (on_exit_request) on_exit_request(code);
        return loop_running;
    }
    void exit_process(int code) override {
        if (ends_process) {
            // _Exit skips the stdio flush of a normal exit, so buffered output would be lost
            // without this.
            std::fflush(nullptr);
            std::_Exit(code);
        }
        std::lock_guard lock(mutex_);
        // Here the call returns, unlike a real exit, and the caller's next statements run.
        exits_.push_back(code);
    }
    lib::Result<std::unique_ptr<platform::TrayIcon>> create_tray(const platform::TraySpec& desc) override {
        if (!tray_error.empty()) return lib::fail(tray_error);
        // A fresh record for each tray: `tray` points to the latest one, while an older record
        // lives on with its icon. After a tray_error it stays unchanged.
        tray = std::make_shared<TrayRecord>();
        tray->desc = desc;
        tray->title = desc.title;
        return std::unique_ptr<platform::TrayIcon>(new FakeTray(tray));
    }
    std::string icon_path() override { return "/icons/velmora.png"; }

    // A copy in the order the actions were logged, so it can be examined while other threads add
    // more.
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<int> exit_requests() {
        std::lock_guard lock(mutex_);
        return exit_requests_;
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    // Polls (really, at most 10 s) until `done` holds.
    static bool wait_until(const std::function<bool()>& done) {
        // Real time, whatever the fake clock says. `done` is called without the mutex, so it may
        // call actions() and the other getters.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The methods read configs, tray_error, before_build, loop_running and the exit settings
    // without the mutex, so set them before other threads use the handle.
    std::vector<lib::WindowSpec> configs;
    std::vector<lib::WindowSpec> built;
    std::string build_error;
    std::string tray_error;
    std::function<void()> before_build;
    std::shared_ptr<TrayRecord> tray;
    bool loop_running = true;
    // For a child that stands for the program: a test's run loop takes the
    // exit requests, and the end of the process is real.
    std::function<void(int)> on_exit_request;
    bool ends_process = false;
    // Window geometry as the code under test set it, and the desktop it sees.
    std::map<std::string, lib::ScreenRect> bounds;
    std::map<std::string, std::vector<lib::ScreenRect>> shapes;
    std::map<std::string, std::vector<lib::ScreenRect>> visible_shapes;
    std::set<std::string> minimized;
    // One monitor by default; its second rectangle is 40 pixels shorter than the first.
    std::vector<lib::MonitorArea> monitor_areas{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
    // Reset it to make cursor_position() answer nullopt.
    std::optional<std::pair<int, int>> cursor = std::pair{0, 0};

private:
    // Takes the mutex itself, so callers must not hold it.
    void note(std::string action) {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }

    FakeClock clock_;
    bool real_time_ = false;
    std::mutex mutex_;
    std::set<std::string> windows_;
    std::set<std::string> shown_;
    std::vector<std::string> actions_;
    std::vector<int> exit_requests_;
    std::vector<int> exits_;
};

// A new handle that is never destroyed, so threads a test leaves behind (a
// watchdog asleep on its clock, an exit thread) never reach a destroyed one,
// not even while the process exits.
inline FakeApp& make_fake_app(FakeClock::Mode mode = FakeClock::Mode::Manual) {
    static auto* lock = new std::mutex;
    // Holding pointers keeps the returned references valid when the vector grows and moves its
    // elements.
    static auto* apps = new std::vector<std::unique_ptr<FakeApp>>;
    std::lock_guard guard(*lock);
    apps->push_back(std::make_unique<FakeApp>(mode));
    return *apps->back();
}

}  // namespace testsupport
