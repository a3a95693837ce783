#include "calls/indicators.h"

#include "calls/call_window.h"
#include "campreview/bubble.h"
#include "lib/app_hooks.h"
#include "overlay/placement.h"
#include "overlay/window.h"
#include "regionframe/frame.h"
#include "screenrec/camera/standby_control.h"

namespace calls {
namespace {

bool indicator_in_tray(const config::Config& settings) {
    const auto calls = settings.find("calls");
    if (calls == settings.end() || !calls->is_object()) return false;
    const auto indicator = calls->find("indicator");
    return indicator != calls->end() && indicator->is_string() && indicator->get<std::string>() == "tray";
}

}  // namespace

void show_recording_indicators(lib::App& app, const config::Config& settings, const std::string& label, bool picture,
                               bool camera) {
    lib::app_hooks().show_recording_in_tray(app, label, picture);
    {
        auto& pending = pill_pending();
        std::lock_guard lock(pending.lock);
        pending.value.reset();
    }
    if (indicator_in_tray(settings) && !picture) {
        close_call_window(app);
    } else {
        const auto placement = picture ? overlay::Placement::BesideRegion : overlay::Placement::Saved;
        const auto [width, height] = call_window_size(CallWindowLayout::Collapsed);
        overlay::ensure_window(app, "call", "call.html", "Созвон", width, height, static_cast<std::uint8_t>(placement));
    }
    if (picture && camera)
        campreview::refresh(app);
    else
        campreview::standby_off(app);
}

void take_down_indicators(lib::App& app) {
    lib::app_hooks().show_recording_in_tray(app, std::nullopt, false);
    regionframe::close(app);
    campreview::hide_unless_standby(app);
}

}  // namespace calls
