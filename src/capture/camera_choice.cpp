/*
 * Lists the cameras for the panel and stores the user's choice. Cameras are matched by name, which
 * is also what the setting holds. A choice is checked, stored, announced and then applied to the
 * standby camera, and a failure in the first two steps ends it there.
 */
#include "capture/camera_choice.h"

#include <algorithm>

#include "config/config.h"
#include "events/events.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/camera/standby_control.h"

namespace capture {

nlohmann::json camera_devices_json(bool refresh) {
    const auto devices = screenrec::camera::list_devices(refresh);
    auto listed = nlohmann::json::array();
    for (const auto& device : devices) listed.push_back({{"name", device.name}});
    const auto stored = config::get_str(config::load(), "recording.camera_device");
    const bool known = stored && std::any_of(devices.begin(), devices.end(),
                                             [&](const auto& device) { return device.name == *stored; });
    std::string picked = known ? *stored : std::string();
    return {{"devices", std::move(listed)}, {"picked", std::move(picked)}};
}

lib::Status choose_camera(lib::App& app, const std::string& name) {
    const auto devices = screenrec::camera::list_devices(false);
    // An empty name is refused like any other unlisted one, so a stored choice cannot be cleared
    // this way.
    if (std::none_of(devices.begin(), devices.end(), [&](const auto& device) { return device.name == name; }))
        return lib::fail("такой камеры нет");
    if (auto stored = config::update(
                [&](config::Config& settings) { config::set_path(settings, "recording.camera_device", name); });
        !stored)
        return stored;
    // The event carries no data, so a listener has to read the new preference itself.
    events::emit_to("main", "recording:prefs", nullptr);
    // A camera kept running for the open panel switches to the new one.
    screenrec::camera::standby_update(app);
    return {};
}

}  // namespace capture
