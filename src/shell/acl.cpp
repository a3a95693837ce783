/*
 * Decides whether a window may run a command by looking it up in a fixed table of grants. A
 * request passes from the page's origin to the window label and then to the exact command key, and
 * whatever no entry grants is refused. The table is built on first use and stays unchanged, so
 * readers need no lock. One small wildcard matcher serves both the window labels and the addresses
 * that may be opened, which means a change to it alters both decisions.
 */
#include "shell/acl.h"

#include <algorithm>
#include <iterator>

namespace shell {
namespace {

// The application commands the main window is granted, each by name: a command
// added to the program is uncallable until it is listed here (or in another
// window's grant below).
constexpr std::string_view kMainAppCommands[] = {
        "ai_balance",
        "ai_cancel",
        "ai_chat",
        "ai_chat_clear",
        "ai_config",
        "ai_edit_transcript",
        "ai_list_models",
        "ai_local_fit",
        "ai_prompts_save",
        "ai_status",
        "ai_summarize",
        "ai_summary_clear",
        "ai_test",
        "allow_asset",
        "app_icons",
        "app_notices",
        "app_version",
        "apply_update",
        "audio_filters_preview",
        "bench_cancel",
        "bench_run",
        "bench_status",
        "bug_screen_preview",
        "call_app_id_for_path",
        "call_overlay_hide",
        "call_set_expanded",
        "calls_dismiss",
        "calls_mic_processes",
        "calls_set_paused",
        "calls_snooze",
        "calls_start",
        "calls_start_video",
        "calls_status",
        "calls_stop",
        "camera_devices",
        "campreview_close",
        "campreview_frame",
        "cancel_job",
        "capture_close",
        "capture_countdown_cancel",
        "capture_list",
        "capture_open",
        "capture_pick",
        "capture_pick_cancel",
        "capture_pick_click",
        "capture_pick_view",
        "capture_set",
        "capture_state",
        "check_update_now",
        "delete_history",
        "delete_model",
        "delete_saved_speaker",
        "dictation_orb_radius",
        "dictation_orb_view",
        "dictation_overlay_hide",
        "dictation_start_in_app",
        "dictation_status",
        "dictation_stop",
        "download_model",
        "download_models",
        "enqueue_paths",
        "export_transcript",
        "fetch_my_plan_votes",
        "fetch_plan_votes",
        "filters_test_record",
        "get_config",
        "get_integrations",
        "get_settings",
        "get_update_status",
        "history_files",
        "history_list",
        "history_open",
        "history_page",
        "history_reveal",
        "history_search",
        "history_total",
        "hw_probe",
        "list_models",
        "list_permissions",
        "list_speakers",
        "make_preview",
        "mic_devices",
        "mic_monitor_start",
        "mic_monitor_stop",
        "models_status",
        "notion_test",
        "ollama_catalog",
        "ollama_pull",
        "ollama_remove",
        "ollama_wake",
        "onboarding_finish",
        "onboarding_restart",
        "onboarding_skip",
        "onboarding_status",
        "open_data_dir",
        "open_history",
        "overlay_painted",
        "overlay_save_pos",
        "platform_info",
        "play_sound",
        "preview_sound",
        "queue_snapshot",
        "rec_close",
        "rec_fit",
        "rec_monitors",
        "rec_open_privacy",
        "rec_open_settings",
        "rec_region_began",
        "rec_region_cancel",
        "rec_region_view",
        "rec_set_camera",
        "rec_set_mic",
        "rec_show_pick",
        "rec_show_region",
        "rec_start_region",
        "rec_start_screen",
        "rec_start_window",
        "rec_stop",
        "rec_view",
        "rec_windows",
        "recording_info",
        "recording_open_dir",
        "rediarize",
        "regenerate",
        "remove_call_app",
        "rename_history",
        "rename_saved_speaker",
        "rename_speaker",
        "render_facts",
        "request_permission",
        "reset_config",
        "restart_app",
        "send_bug_report",
        "set_autostart",
        "set_call_rule",
        "set_calls_enabled",
        "set_compression",
        "set_config_value",
        "set_context_menu",
        "set_dictation_enabled",
        "set_hotkey",
        "set_llm_key",
        "set_notion_key",
        "set_plan_vote",
        "set_setting",
        "set_watch_enabled",
        "set_watch_folder",
        "storage_clear",
        "storage_open",
        "storage_quick",
        "storage_scan",
        "sys_monitor_start",
        "sys_monitor_stop",
        "transcribe_url",
        "ui_close_busy",
        "ui_close_cancel",
        "ui_close_pending",
        "ui_close_ready",
        "ui_ready",
        "update_busy_reason",
        "update_history",
        "video_audio_tracks",
        "video_bg_import",
        "video_camera_info",
        "video_cursor_read",
        "video_defaults_get",
        "video_defaults_save",
        "video_export_cancel",
        "video_export_start",
        "video_export_status",
        "video_export_suggest",
        "video_frames_hide",
        "video_frames_open",
        "video_frames_show",
        "video_frames_sound",
        "video_music_import",
        "video_project_get",
        "video_project_save",
        "video_source_meta",
        "video_stream_open",
        "video_take_open_request",
        "video_thumbs",
        "vst_edit",
        "vst_edit_close_all",
        "vst_list",
        "vst_open_folder",
        "vst_state_copy",
        "webhook_test",
        "window_close",
        "window_minimize",
        "window_toggle_maximize",
        "youtube_login",
};

// The shell's own commands that the main window is granted: the default sets of
// the core plug-ins, dialogs, the opener and the store, and window dragging.
constexpr std::string_view kMainShellCommands[] = {
        "plugin:app|version",
        "plugin:app|name",
        "plugin:app|shell_version",
        "plugin:app|identifier",
        "plugin:app|bundle_type",
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:image|new",
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|new",
        "plugin:menu|append",
        "plugin:menu|prepend",
        "plugin:menu|insert",
        "plugin:menu|remove",
        "plugin:menu|remove_at",
        "plugin:menu|items",
        "plugin:menu|get",
        "plugin:menu|popup",
        "plugin:menu|create_default",
        "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_window_menu",
        "plugin:menu|text",
        "plugin:menu|set_text",
        "plugin:menu|is_enabled",
        "plugin:menu|set_enabled",
        "plugin:menu|set_accelerator",
        "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|is_checked",
        "plugin:menu|set_checked",
        "plugin:menu|set_icon",
        "plugin:path|resolve_directory",
        "plugin:path|resolve",
        "plugin:path|normalize",
        "plugin:path|join",
        "plugin:path|dirname",
        "plugin:path|extname",
        "plugin:path|basename",
        "plugin:path|is_absolute",
        "plugin:resources|close",
        "plugin:tray|new",
        "plugin:tray|get_by_id",
        "plugin:tray|remove_by_id",
        "plugin:tray|set_icon",
        "plugin:tray|set_menu",
        "plugin:tray|set_tooltip",
        "plugin:tray|set_title",
        "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path",
        "plugin:tray|set_icon_as_template",
        "plugin:tray|set_icon_with_as_template",
        "plugin:tray|set_show_menu_on_left_click",
        "plugin:webview|get_all_webviews",
        "plugin:webview|webview_position",
        "plugin:webview|webview_size",
        "plugin:webview|internal_toggle_devtools",
        "plugin:window|get_all_windows",
        "plugin:window|scale_factor",
        "plugin:window|inner_position",
        "plugin:window|outer_position",
        "plugin:window|inner_size",
        "plugin:window|outer_size",
        "plugin:window|is_fullscreen",
        "plugin:window|is_minimized",
        "plugin:window|is_maximized",
        "plugin:window|is_focused",
        "plugin:window|is_decorated",
        "plugin:window|is_resizable",
        "plugin:window|is_maximizable",
        "plugin:window|is_minimizable",
        "plugin:window|is_closable",
        "plugin:window|is_visible",
        "plugin:window|is_enabled",
        "plugin:window|title",
        "plugin:window|current_monitor",
        "plugin:window|primary_monitor",
        "plugin:window|monitor_from_point",
        "plugin:window|available_monitors",
        "plugin:window|cursor_position",
        "plugin:window|theme",
        "plugin:window|is_always_on_top",
        "plugin:window|activity_name",
        "plugin:window|scene_identifier",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|start_dragging",
        "plugin:dialog|message",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir",
        "plugin:store|load",
        "plugin:store|get_store",
        "plugin:store|set",
        "plugin:store|get",
        "plugin:store|has",
        "plugin:store|delete",
        "plugin:store|clear",
        "plugin:store|reset",
        "plugin:store|keys",
        "plugin:store|values",
        "plugin:store|entries",
        "plugin:store|length",
        "plugin:store|reload",
        "plugin:store|save",
};

// Every window gets only what its page needs, "main" the two lists above.
const std::vector<Capability>& capability_table() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // lives until the program ends. The entries hold views of string literals, which live as long,
    // so nothing here has to own its text. A key built at run time could not be added without
    // storage that outlives the table.
    static const std::vector<Capability> caps = [] {
        std::vector<Capability> out;
        // The label has no star, so it must match in full: "main" passes, "main-2" does not.
        Capability main{"main", {std::begin(kMainAppCommands), std::end(kMainAppCommands)}};
        // Both kinds of key share one vector because the check searches a single list. They cannot
        // be confused: shell keys begin with "plugin:" and application keys do not.
        main.commands.insert(main.commands.end(), std::begin(kMainShellCommands), std::end(kMainShellCommands));
        out.push_back(std::move(main));
        // Grants are not inherited from "main", so a command needed by both windows is written in
        // both places. This page may listen for events but has no grant to emit them.
        out.push_back({"call",
                       {"call_set_expanded", "calls_dismiss", "calls_set_paused", "calls_snooze", "calls_start",
                        "calls_start_video", "calls_status", "calls_stop", "capture_countdown_cancel", "open_history",
                        "overlay_painted", "overlay_save_pos", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:window|outer_position", "plugin:window|start_dragging"}});
        // The page can stop a dictation but not start one, as "dictation_start_in_app" is granted
        // to "main" alone. It has no window dragging either.
        out.push_back({"dictation",
                       {"dictation_orb_radius", "dictation_orb_view", "dictation_overlay_hide", "dictation_stop",
                        "overlay_painted", "plugin:event|listen", "plugin:event|unlisten"}});
        // An exact label again: "capture-pick-1" does not match it and receives nothing from this
        // entry. The split follows the steps of picking: "capture_pick" is granted here, while the
        // click and cancel commands are granted to the picking windows.
        out.push_back({"capture",
                       {"camera_devices", "capture_close", "capture_list", "capture_pick", "capture_set",
                        "capture_state", "mic_devices", "rec_set_camera", "rec_set_mic", "plugin:event|listen",
                        "plugin:event|unlisten", "plugin:window|start_dragging"}});
        // The star covers the varying end of the label. "capture-pick-2" matches, and so does
        // "capture-pick-" since a star may stand for nothing, but "capture-pick" without the last
        // hyphen does not.
        out.push_back({"capture-pick-*",
                       {"capture_pick_cancel", "capture_pick_click", "capture_pick_view", "plugin:event|listen",
                        "plugin:event|unlisten"}});
        // A window such as "region-0" may start the recording of a region or cancel the choice,
        // yet it cannot stop a recording: "rec_stop" belongs to "main" and "rec".
        out.push_back({"region-*",
                       {"rec_region_began", "rec_region_cancel", "rec_region_view", "rec_start_region",
                        "plugin:event|listen", "plugin:event|unlisten"}});
        // Of the three start commands only the one for a window is granted here. Starting a region
        // is left to "main" and the region windows, and starting a whole screen to "main".
        out.push_back({"rec",
                       {"mic_devices", "rec_close", "rec_fit", "rec_open_privacy", "rec_open_settings", "rec_set_mic",
                        "rec_show_pick", "rec_start_window", "rec_stop", "rec_view", "rec_windows",
                        "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"}});
        // The resize-dragging key appears in no other entry, not even in that of "main", so the
        // main grant must not be taken for a superset of the rest.
        out.push_back({"campreview",
                       {"campreview_close", "campreview_frame", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:window|start_dragging", "plugin:window|start_resize_dragging"}});
        return out;
    }();
    return caps;
}

// The whole text must match, byte by byte and with regard to case; "*" is the only special
// character. With "*-x" and "a-b-x" the star first takes "a", then "-" matches but "b" is not "x".
// The matcher goes back, lets the star grow to "a-b", and the remaining "-x" fits.
bool glob(std::string_view pattern, std::string_view text) {
    // Iterative matcher with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before the plain comparison, so a "*" in the pattern stays a wildcard
        // even where the text has a "*" of its own.
        if (p < pattern.size() && pattern[p] == '*') {
            // Remember where the star stands and where its run begins. The run is empty at first
            // and grows only on a mismatch. A later star replaces an earlier one, and that loses
            // no match: the pieces before it already fit at their earliest places, leaving the
            // most text for the rest.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Retry from just after the star with its run one character longer. The mark only
            // moves forward, so the loop ends, at worst after about pattern length times text
            // length steps.
            p = star + 1;
            t = ++mark;
        } else {
            // Without a star behind it there is nothing to stretch, so the first difference is
            // final.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the text used up, only stars may remain, each standing for nothing. "region-*" against
    // "region" stops at the hyphen and fails.
    return p == pattern.size();
}

}  // namespace

// The span points into the static table, so callers may keep it for the life of the program.
std::span<const Capability> capabilities() { return capability_table(); }

bool label_matches(std::string_view pattern, std::string_view label) { return glob(pattern, label); }

bool allowed(std::string_view label, std::string_view key, bool local) {
    // Passing the table selects the overload that takes the capabilities, so the built-in grants
    // and a caller's own list go through the same rules.
    return allowed(capability_table(), label, key, local);
}

// The capabilities are only borrowed during the call. An empty list refuses everything.
bool allowed(std::span<const Capability> caps, std::string_view label, std::string_view key, bool local) {
    // No remote page is granted anything, whatever its window.
    if (!local) return false;
    for (const auto& cap : caps) {
        // A matching entry that lacks the key does not end the search: where several patterns
        // match one label, their grants add up. Their order therefore does not affect the result.
        if (!label_matches(cap.pattern, label)) continue;
        // Keys are compared exactly, without the wildcards used for labels; a "*" in a command
        // list would grant only a command of that very name.
        if (std::find(cap.commands.begin(), cap.commands.end(), key) != cap.commands.end()) return true;
    }
    // Refusal is the default, reached both by a label that no pattern covers and by a key that is
    // merely absent. The window "call" asking for "rec_stop" ends here, although "main" holds that
    // key.
    return false;
}

std::string acl_refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool opener_url_allowed(std::string_view url) {
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        if (glob(pattern, url)) return true;
    return false;
}

}  // namespace shell
