#pragma once
// The notification-area icon (StatusNotifierItem through Ayatana AppIndicator).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;                                           // the indicator's identity on the session bus
    std::string icon_path;                                    // an image file
    std::string title;                                        // shown where other platforms show a tooltip
    std::vector<std::vector<TrayMenuItem>> menus;             // the first one is shown at start
    std::function<void(const std::string& item_id)> on_item;  // called on the event-loop thread
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Shows menu number `menu` of the tray description.
    virtual void show_menu(std::size_t menu) = 0;
    virtual void set_item_text(std::size_t menu, const std::string& item_id, const std::string& text) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_visible(bool visible) = 0;
    // Whether a tray host shows the icon: a StatusNotifierWatcher runs on the session bus. Any thread.
    virtual bool hosted() = 0;
};

// Builds the icon; call on the event-loop thread.
lib::Result<std::unique_ptr<TrayIcon>> create_tray(const TraySpec& desc);

}  // namespace platform
