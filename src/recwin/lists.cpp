#include "recwin/lists.h"

#include "appicon/appicon.h"
#include "lib/text.h"
#include "screenrec/outputs.h"
#include "screenrec/windows/call_video.h"

namespace recwin {

nlohmann::json list_windows() {
    auto windows = screenrec::windows::recordable_windows();
    // Icons after the whole list, so that a slow icon lookup cannot let a window change meanwhile.
    for (auto& w : windows) w.icon = appicon::icon_for_exe(w.exe).value_or("");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : windows)
        list.push_back({{"hwnd", static_cast<std::int64_t>(w.hwnd)},
                        {"pid", w.pid},
                        {"exe", text::make_valid(w.exe)},
                        {"app", text::make_valid(w.app)},
                        {"title", w.title},
                        {"icon", w.icon.empty() ? nlohmann::json(nullptr) : nlohmann::json(w.icon)}});
    return list;
}

nlohmann::json list_monitors() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& o : screenrec::dxgi_outputs())
        list.push_back({{"index", o.index},
                        {"name", o.name},
                        {"model", o.model ? nlohmann::json(*o.model) : nlohmann::json(nullptr)},
                        {"x", o.x},
                        {"y", o.y},
                        {"w", o.w},
                        {"h", o.h},
                        {"primary", o.primary}});
    return list;
}

}  // namespace recwin
