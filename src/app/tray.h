#pragma once
// The notification-area icon: its two menus, the recording state it shows and
// the actions of its items.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/result.h"
#include "platform/tray.h"

namespace tray {

// Menu numbers of the tray icon.
inline constexpr std::size_t kIdleMenu = 0;
inline constexpr std::size_t kRecordingMenu = 1;

struct TrayState {
    std::unique_ptr<platform::TrayIcon> icon;
    std::mutex lock;
    std::optional<std::string> label;  // the recording's display name
    bool video = false;
};

// The state stored by install(); null before.
std::shared_ptr<TrayState> state();
// Replaces the stored state (install, tests).
void set_state(std::shared_ptr<TrayState> state);

// The items of the two menus, in their order.
std::vector<platform::TrayMenuItem> idle_menu();
std::vector<platform::TrayMenuItem> recording_menu();

// Builds the icon with the idle menu and the title "Velmora" and stores the state.
lib::Status install(lib::App& app);

// "Velmora", "Velmora · идёт запись (<label>)", "Velmora · идёт запись видео (<label>)",
// each followed by " · пауза" when paused and a label is present.
std::string recording_tooltip(const std::optional<std::string>& label, bool video, bool paused);

void set_recording_tooltip(TrayState& state, bool paused);
// Shows the recording menu with a label and the idle menu without; resets the
// pause item to "Пауза". Does nothing before install().
void set_recording_state(lib::App& app, const std::optional<std::string>& label, bool video);
// The pause item's text: "Продолжить запись" while paused, else "Пауза".
void set_pause_item(TrayState& state, bool paused);

// The menu handler; runs on the event-loop thread.
void on_menu_event(lib::App& app, const std::string& id);

void record_call(lib::App& app);
// The "stop the recording" item: blocks until the recording has stopped.
void stop_recording(lib::App& app);
// Whether a recording (sound, screen or both) runs.
bool recording_runs();
void toggle_pause(lib::App& app);
void capture_action(lib::App& app);
void update_action(lib::App& app);

}  // namespace tray
