#pragma once
// What the shell core needs of a window host (the GTK/WebKit one in production,
// the stdio one in tests). The core never includes a toolkit header.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "platform/picture_under.h"

namespace shell {

struct Position {
    int x = 0;
    int y = 0;
};

// A native open or save dialog as the page asked for it.
struct DialogRequest {
    bool save = false;
    nlohmann::json options;  // the page's options object: title, defaultPath, filters, multiple, directory
};

class Host {
public:
    virtual ~Host() = default;

    // Runs a script in one page load; dropped when that page is gone.
    // Called from any thread: the host moves it to its own thread.
    virtual void run_script(std::uint64_t page, std::string script) = 0;

    // Operations on the window with this label; called on the main thread.
    virtual lib::Status minimize(const std::string& label) = 0;
    virtual lib::Result<bool> is_maximized(const std::string& label) = 0;
    virtual lib::Status maximize(const std::string& label) = 0;
    virtual lib::Status unmaximize(const std::string& label) = 0;
    // An ordinary close request: the window's own close handling decides.
    virtual lib::Status request_close(const std::string& label) = 0;
    virtual lib::Status start_dragging(const std::string& label) = 0;
    // `edge`: "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest".
    virtual lib::Status start_resize_dragging(const std::string& label, const std::string& edge) = 0;
    virtual lib::Result<Position> outer_position(const std::string& label) = 0;

    // A native file dialog owned by the window. `done` receives a path, a list of
    // paths (multiple) or null when cancelled; it may run later, on any thread.
    virtual void file_dialog(const std::string& label, const DialogRequest& request,
                             std::function<void(lib::Result<nlohmann::json>)> done) = 0;

    // The opener: an address with the system (already checked against the scope),
    // and a file shown in the file manager.
    virtual lib::Status open_url(const std::string& url) = 0;
    virtual lib::Status reveal_item(const std::string& path) = 0;

    // A picture drawn under the window's page (platform::show_picture_under),
    // and taken away; any thread. A host without windows draws none.
    virtual lib::Status show_picture_under(const std::string& label, const std::string& id,
                                           platform::PictureUnder picture) {
        (void)label, (void)id, (void)picture;
        return lib::fail("здесь нет окон");
    }
    virtual void hide_picture_under(const std::string& label, const std::string& id) { (void)label, (void)id; }
};

}  // namespace shell
