#pragma once
// A plain top-level X11 window that a plug-in's editor embeds itself into,
// with the loop that waits on it and on descriptors the editor hands over.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace platform {

class PluginWindow {
public:
    // Not shown yet; the error is the system's text.
    static lib::Result<std::unique_ptr<PluginWindow>> create(const std::string& title, int width, int height,
                                                             bool resizable);
    virtual ~PluginWindow() = default;

    // The X window id the editor is given.
    virtual unsigned long handle() const = 0;
    // Makes the client area width × height; a size the program sets is never
    // reported as the user's.
    virtual void set_client_size(int width, int height) = 0;
    virtual void show() = 0;
    // Waits at most `timeout_ms` for window events or a readable descriptor
    // of `fds`, handles the events and returns the descriptors that are readable.
    virtual std::vector<int> pump(int timeout_ms, const std::vector<int>& fds) = 0;
    // Set once the user pressed the close box.
    virtual bool close_requested() const = 0;
    // The size the user resized the window to since the last take.
    virtual std::optional<std::pair<int, int>> take_user_size() = 0;
    // Dots per inch of the screen, 96 when unknown.
    virtual double dpi() const = 0;
};

}  // namespace platform
