#include "shell/acl.h"

#include <algorithm>

#include "commands/dispatcher.h"

namespace shell {
namespace {

// The shell's own commands that the main window is granted: the default sets of
// the core plug-ins, dialogs, the opener and the store, and window dragging.
constexpr std::string_view kMainShellCommands[] = {
    "plugin:app|version", "plugin:app|name", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    "plugin:resources|close",
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:store|load", "plugin:store|get_store", "plugin:store|set", "plugin:store|get", "plugin:store|has",
    "plugin:store|delete", "plugin:store|clear", "plugin:store|reset", "plugin:store|keys", "plugin:store|values",
    "plugin:store|entries", "plugin:store|length", "plugin:store|reload", "plugin:store|save",
};

// Every window but "main" gets only what its page needs. "main" gets every
// application command besides the shell commands above.
const std::vector<Capability>& table() {
    static const std::vector<Capability> caps = [] {
        std::vector<Capability> out;
        Capability main{"main", {}};
        for (const auto& c : commands::command_table()) main.commands.push_back(c.name);
        main.commands.insert(main.commands.end(), std::begin(kMainShellCommands), std::end(kMainShellCommands));
        out.push_back(std::move(main));
        out.push_back({"call",
                       {"call_set_expanded", "calls_dismiss", "calls_set_paused", "calls_snooze", "calls_start",
                        "calls_start_video", "calls_status", "calls_stop", "capture_countdown_cancel", "open_history",
                        "overlay_save_pos", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:window|outer_position", "plugin:window|start_dragging"}});
        out.push_back({"dictation",
                       {"dictation_overlay_hide", "dictation_stop", "plugin:event|listen", "plugin:event|unlisten"}});
        out.push_back({"capture",
                       {"camera_devices", "capture_close", "capture_list", "capture_pick", "capture_set",
                        "capture_state", "mic_devices", "rec_set_camera", "rec_set_mic", "plugin:event|listen",
                        "plugin:event|unlisten", "plugin:window|start_dragging"}});
        out.push_back({"capture-pick-*",
                       {"capture_pick_cancel", "capture_pick_click", "capture_pick_view", "plugin:event|listen",
                        "plugin:event|unlisten"}});
        out.push_back({"region-*",
                       {"rec_region_began", "rec_region_cancel", "rec_region_view", "rec_start_region",
                        "plugin:event|listen", "plugin:event|unlisten"}});
        out.push_back({"rec",
                       {"mic_devices", "rec_close", "rec_fit", "rec_open_privacy", "rec_open_settings", "rec_set_mic",
                        "rec_show_pick", "rec_start_window", "rec_stop", "rec_view", "rec_windows",
                        "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"}});
        out.push_back({"campreview",
                       {"campreview_close", "campreview_frame", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:window|start_dragging", "plugin:window|start_resize_dragging"}});
        return out;
    }();
    return caps;
}

bool glob(std::string_view pattern, std::string_view text) {
    // Iterative matcher with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::span<const Capability> capabilities() { return table(); }

bool label_matches(std::string_view pattern, std::string_view label) { return glob(pattern, label); }

bool allowed(std::string_view label, std::string_view key, bool local) {
    // No remote page is granted anything, whatever its window.
    if (!local) return false;
    for (const auto& cap : table()) {
        if (!label_matches(cap.pattern, label)) continue;
        if (std::find(cap.commands.begin(), cap.commands.end(), key) != cap.commands.end()) return true;
    }
    return false;
}

std::string acl_refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool opener_url_allowed(std::string_view url) {
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        if (glob(pattern, url)) return true;
    return false;
}

}  // namespace shell
