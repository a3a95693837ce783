// The command table: every command a page can call, its mode and its handler.
// A null handler marks a command whose subsystem is not built yet; building one
// means putting its handler here.
#include <algorithm>

#include "commands/ai_commands.h"
#include "commands/ai_request_commands.h"
#include "commands/bench_commands.h"
#include "commands/call_commands.h"
#include "commands/capture_commands.h"
#include "commands/dispatcher.h"
#include "commands/export_commands.h"
#include "commands/data_commands.h"
#include "commands/dictation_commands.h"
#include "commands/history_commands.h"
#include "commands/inline_commands.h"
#include "commands/integration_commands.h"
#include "commands/link_commands.h"
#include "commands/media_commands.h"
#include "commands/model_commands.h"
#include "commands/onboarding_commands.h"
#include "commands/queue_commands.h"
#include "commands/platform_commands.h"
#include "commands/queue_commands.h"
#include "commands/record_file_commands.h"
#include "commands/rerun_commands.h"
#include "commands/recwin_commands.h"
#include "commands/region_commands.h"
#include "commands/screenrec_commands.h"
#include "commands/service_commands.h"
#include "commands/settings_commands.h"
#include "commands/storage_commands.h"
#include "commands/transcript_commands.h"
#include "commands/video_edit_commands.h"
#include "commands/voice_commands.h"
#include "commands/vst_commands.h"
#include "commands/window_commands.h"

namespace commands {
namespace {

// A row holds the name a page sends, the mode and the handler. Handlers are named after their
// command with cmd_ in front, so "calls_stop" goes with cmd_calls_stop. The build does not check
// that pairing: a row that names a neighbour's handler of the same signature still compiles. The
// mode is chosen per command and not per subsystem: history_list and history_page are AsyncInTurn,
// while history_open and history_files are AsyncBlocking. A new row goes to its sorted place, and
// the count asserted below grows with it.
constexpr CommandInfo kCommands[] = {
        {"ai_balance", Mode::AsyncBlocking, cmd_ai_balance},
        {"ai_cancel", Mode::Sync, cmd_ai_cancel},
        {"ai_chat", Mode::Async, cmd_ai_chat},
        {"ai_chat_clear", Mode::AsyncInTurn, cmd_ai_chat_clear},
        {"ai_config", Mode::AsyncBlocking, cmd_ai_config},
        {"ai_edit_transcript", Mode::Async, cmd_ai_edit_transcript},
        {"ai_list_models", Mode::AsyncBlocking, cmd_ai_list_models},
        {"ai_local_fit", Mode::AsyncBlocking, cmd_ai_local_fit},
        {"ai_prompts_save", Mode::Sync, cmd_ai_prompts_save},
        {"ai_status", Mode::Sync, cmd_ai_status},
        {"ai_summarize", Mode::Async, cmd_ai_summarize},
        {"ai_summary_clear", Mode::AsyncInTurn, cmd_ai_summary_clear},
        {"ai_test", Mode::AsyncBlocking, cmd_ai_test},
        {"allow_asset", Mode::Sync, cmd_allow_asset},
        {"app_icons", Mode::Async, cmd_app_icons},
        {"app_notices", Mode::Sync, cmd_app_notices},
        {"app_version", Mode::Sync, cmd_app_version},
        {"apply_update", Mode::Sync, cmd_apply_update},
        {"audio_filters_preview", Mode::AsyncBlocking, cmd_audio_filters_preview},
        {"bench_cancel", Mode::Sync, cmd_bench_cancel},
        {"bench_run", Mode::SyncThread, cmd_bench_run},
        {"bench_status", Mode::Sync, cmd_bench_status},
        {"bug_screen_preview", Mode::Sync, cmd_bug_screen_preview},
        {"call_app_id_for_path", Mode::Sync, cmd_call_app_id_for_path},
        {"call_overlay_hide", Mode::Sync, cmd_call_overlay_hide},
        {"call_set_expanded", Mode::Sync, cmd_call_set_expanded},
        {"calls_dismiss", Mode::Sync, cmd_calls_dismiss},
        {"calls_mic_processes", Mode::Sync, cmd_calls_mic_processes},
        {"calls_set_paused", Mode::Sync, cmd_calls_set_paused},
        {"calls_snooze", Mode::Sync, cmd_calls_snooze},
        {"calls_start", Mode::AsyncBlocking, cmd_calls_start},
        {"calls_start_video", Mode::AsyncBlocking, cmd_calls_start_video},
        {"calls_status", Mode::Sync, cmd_calls_status},
        {"calls_stop", Mode::Sync, cmd_calls_stop},
        {"camera_devices", Mode::AsyncBlocking, cmd_camera_devices},
        {"campreview_close", Mode::Async, cmd_campreview_close},
        {"campreview_frame", Mode::Async, cmd_campreview_frame},
        {"cancel_job", Mode::Sync, cmd_cancel_job},
        {"capture_close", Mode::Sync, cmd_capture_close},
        {"capture_countdown_cancel", Mode::Sync, cmd_capture_countdown_cancel},
        {"capture_list", Mode::Sync, cmd_capture_list},
        {"capture_open", Mode::Async, cmd_capture_open},
        {"capture_pick", Mode::AsyncBlocking, cmd_capture_pick},
        {"capture_pick_cancel", Mode::Async, cmd_capture_pick_cancel},
        {"capture_pick_click", Mode::AsyncBlocking, cmd_capture_pick_click},
        {"capture_pick_view", Mode::Sync, cmd_capture_pick_view},
        {"capture_set", Mode::Sync, cmd_capture_set},
        {"capture_state", Mode::Sync, cmd_capture_state},
        {"check_update_now", Mode::SyncTask, cmd_check_update_now},
        {"delete_history", Mode::AsyncInTurn, cmd_delete_history},
        {"delete_model", Mode::Sync, cmd_delete_model},
        {"delete_saved_speaker", Mode::Sync, cmd_delete_saved_speaker},
        {"dictation_orb_radius", Mode::Sync, cmd_dictation_orb_radius},
        {"dictation_orb_view", Mode::Sync, cmd_dictation_orb_view},
        {"dictation_overlay_hide", Mode::Sync, cmd_dictation_overlay_hide},
        {"dictation_start_in_app", Mode::Sync, cmd_dictation_start_in_app},
        {"dictation_status", Mode::Sync, cmd_dictation_status},
        {"dictation_stop", Mode::Sync, cmd_dictation_stop},
        {"download_model", Mode::SyncThread, cmd_download_model},
        {"download_models", Mode::SyncThread, cmd_download_models},
        {"enqueue_paths", Mode::Sync, cmd_enqueue_paths},
        {"export_transcript", Mode::Sync, cmd_export_transcript},
        {"fetch_my_plan_votes", Mode::AsyncBlocking, cmd_fetch_my_plan_votes},
        {"fetch_plan_votes", Mode::AsyncBlocking, cmd_fetch_plan_votes},
        {"filters_test_record", Mode::AsyncBlocking, cmd_filters_test_record},
        {"get_config", Mode::Sync, cmd_get_config},
        {"get_integrations", Mode::Sync, cmd_get_integrations},
        {"get_settings", Mode::Sync, cmd_get_settings},
        {"get_update_status", Mode::Sync, cmd_get_update_status},
        {"history_files", Mode::AsyncBlocking, cmd_history_files},
        {"history_list", Mode::AsyncInTurn, cmd_history_list},
        {"history_open", Mode::AsyncBlocking, cmd_history_open},
        {"history_page", Mode::AsyncInTurn, cmd_history_page},
        {"history_reveal", Mode::AsyncBlocking, cmd_history_reveal},
        {"history_search", Mode::AsyncInTurn, cmd_history_search},
        {"history_total", Mode::AsyncInTurn, cmd_history_total},
        {"hw_probe", Mode::Sync, cmd_hw_probe},
        {"list_models", Mode::Sync, cmd_list_models},
        {"list_permissions", Mode::Sync, cmd_list_permissions},
        {"list_speakers", Mode::Sync, cmd_list_speakers},
        {"make_preview", Mode::SyncThread, cmd_make_preview},
        {"mic_devices", Mode::Sync, cmd_mic_devices},
        {"mic_monitor_start", Mode::SyncThread, cmd_mic_monitor_start},
        {"mic_monitor_stop", Mode::Sync, cmd_mic_monitor_stop},
        {"models_status", Mode::Sync, cmd_models_status},
        {"notion_test", Mode::AsyncBlocking, cmd_notion_test},
        {"ollama_catalog", Mode::AsyncBlocking, cmd_ollama_catalog},
        {"ollama_pull", Mode::SyncThread, cmd_ollama_pull},
        {"ollama_remove", Mode::AsyncBlocking, cmd_ollama_remove},
        {"ollama_wake", Mode::AsyncBlocking, cmd_ollama_wake},
        {"onboarding_finish", Mode::Sync, cmd_onboarding_finish},
        {"onboarding_restart", Mode::Sync, cmd_onboarding_restart},
        {"onboarding_skip", Mode::Sync, cmd_onboarding_skip},
        {"onboarding_status", Mode::Sync, cmd_onboarding_status},
        {"open_data_dir", Mode::Sync, cmd_open_data_dir},
        {"open_history", Mode::Async, cmd_open_history},
        {"overlay_painted", Mode::Sync, cmd_overlay_painted},
        {"overlay_save_pos", Mode::Sync, cmd_overlay_save_pos},
        {"platform_info", Mode::Sync, cmd_platform_info},
        {"play_sound", Mode::Sync, cmd_play_sound},
        {"preview_sound", Mode::Sync, cmd_preview_sound},
        {"queue_snapshot", Mode::Sync, cmd_queue_snapshot},
        {"rec_close", Mode::Sync, cmd_rec_close},
        {"rec_fit", Mode::Sync, cmd_rec_fit},
        {"rec_monitors", Mode::AsyncBlocking, cmd_rec_monitors},
        {"rec_open_privacy", Mode::Sync, cmd_rec_open_privacy},
        {"rec_open_settings", Mode::Async, cmd_rec_open_settings},
        {"rec_region_began", Mode::Sync, cmd_rec_region_began},
        {"rec_region_cancel", Mode::Async, cmd_rec_region_cancel},
        {"rec_region_view", Mode::Sync, cmd_rec_region_view},
        {"rec_set_camera", Mode::AsyncBlocking, cmd_rec_set_camera},
        {"rec_set_mic", Mode::Sync, cmd_rec_set_mic},
        {"rec_show_pick", Mode::Async, cmd_rec_show_pick},
        {"rec_show_region", Mode::Async, cmd_rec_show_region},
        {"rec_start_region", Mode::AsyncBlocking, cmd_rec_start_region},
        {"rec_start_screen", Mode::Async, cmd_rec_start_screen},
        {"rec_start_window", Mode::AsyncBlocking, cmd_rec_start_window},
        {"rec_stop", Mode::Sync, cmd_rec_stop},
        {"rec_view", Mode::Sync, cmd_rec_view},
        {"rec_windows", Mode::AsyncBlocking, cmd_rec_windows},
        {"recording_info", Mode::Sync, cmd_recording_info},
        {"recording_open_dir", Mode::Sync, cmd_recording_open_dir},
        {"rediarize", Mode::AsyncInTurn, cmd_rediarize},
        {"regenerate", Mode::Sync, cmd_regenerate},
        {"remove_call_app", Mode::Sync, cmd_remove_call_app},
        {"rename_history", Mode::AsyncInTurn, cmd_rename_history},
        {"rename_saved_speaker", Mode::Sync, cmd_rename_saved_speaker},
        {"rename_speaker", Mode::Sync, cmd_rename_speaker},
        {"render_facts", Mode::Sync, cmd_render_facts},
        {"request_permission", Mode::Sync, cmd_request_permission},
        {"reset_config", Mode::Sync, cmd_reset_config},
        {"restart_app", Mode::SyncThread, cmd_restart_app},
        {"send_bug_report", Mode::AsyncBlocking, cmd_send_bug_report},
        {"set_autostart", Mode::Sync, cmd_set_autostart},
        {"set_call_rule", Mode::Sync, cmd_set_call_rule},
        {"set_calls_enabled", Mode::Sync, cmd_set_calls_enabled},
        {"set_compression", Mode::Sync, cmd_set_compression},
        {"set_config_value", Mode::Sync, cmd_set_config_value},
        {"set_context_menu", Mode::Sync, cmd_set_context_menu},
        {"set_dictation_enabled", Mode::Sync, cmd_set_dictation_enabled},
        {"set_hotkey", Mode::Sync, cmd_set_hotkey},
        {"set_llm_key", Mode::Sync, cmd_set_llm_key},
        {"set_notion_key", Mode::Sync, cmd_set_notion_key},
        {"set_plan_vote", Mode::AsyncBlocking, cmd_set_plan_vote},
        {"set_setting", Mode::Sync, cmd_set_setting},
        {"set_watch_enabled", Mode::Sync, cmd_set_watch_enabled},
        {"set_watch_folder", Mode::Sync, cmd_set_watch_folder},
        {"storage_clear", Mode::Sync, cmd_storage_clear},
        {"storage_open", Mode::Sync, cmd_storage_open},
        {"storage_quick", Mode::Sync, cmd_storage_quick},
        {"storage_scan", Mode::SyncTask, cmd_storage_scan},
        {"sys_monitor_start", Mode::SyncThread, cmd_sys_monitor_start},
        {"sys_monitor_stop", Mode::Sync, cmd_sys_monitor_stop},
        {"transcribe_url", Mode::SyncThread, cmd_transcribe_url},
        {"ui_close_busy", Mode::Sync, cmd_ui_close_busy},
        {"ui_close_cancel", Mode::Sync, cmd_ui_close_cancel},
        {"ui_close_pending", Mode::Sync, cmd_ui_close_pending},
        {"ui_close_ready", Mode::Async, cmd_ui_close_ready},
        {"ui_ready", Mode::Sync, cmd_ui_ready},
        {"update_busy_reason", Mode::Sync, cmd_update_busy_reason},
        {"update_history", Mode::AsyncInTurn, cmd_update_history},
        {"video_audio_tracks", Mode::AsyncBlocking, cmd_video_audio_tracks},
        {"video_bg_import", Mode::Sync, cmd_video_bg_import},
        {"video_camera_info", Mode::Sync, cmd_video_camera_info},
        {"video_cursor_read", Mode::Sync, cmd_video_cursor_read},
        {"video_defaults_get", Mode::Sync, cmd_video_defaults_get},
        {"video_defaults_save", Mode::Sync, cmd_video_defaults_save},
        {"video_export_cancel", Mode::Sync, cmd_video_export_cancel},
        {"video_export_start", Mode::AsyncBlocking, cmd_video_export_start},
        {"video_export_status", Mode::Sync, cmd_video_export_status},
        {"video_export_suggest", Mode::AsyncBlocking, cmd_video_export_suggest},
        {"video_frames_hide", Mode::Sync, cmd_video_frames_hide},
        {"video_frames_open", Mode::AsyncBlocking, cmd_video_frames_open},
        {"video_frames_show", Mode::AsyncBlocking, cmd_video_frames_show},
        {"video_frames_sound", Mode::AsyncBlocking, cmd_video_frames_sound},
        {"video_music_import", Mode::Sync, cmd_video_music_import},
        {"video_project_get", Mode::Sync, cmd_video_project_get},
        {"video_project_save", Mode::Sync, cmd_video_project_save},
        {"video_source_meta", Mode::AsyncBlocking, cmd_video_source_meta},
        {"video_stream_open", Mode::AsyncBlocking, cmd_video_stream_open},
        {"video_take_open_request", Mode::Sync, cmd_video_take_open_request},
        {"video_thumbs", Mode::AsyncBlocking, cmd_video_thumbs},
        {"vst_edit", Mode::AsyncBlocking, cmd_vst_edit},
        {"vst_edit_close_all", Mode::Sync, cmd_vst_edit_close_all},
        {"vst_list", Mode::AsyncBlocking, cmd_vst_list},
        {"vst_open_folder", Mode::Sync, cmd_vst_open_folder},
        {"vst_state_copy", Mode::AsyncBlocking, cmd_vst_state_copy},
        {"webhook_test", Mode::AsyncBlocking, cmd_webhook_test},
        {"window_close", Mode::Sync, cmd_window_close},
        {"window_minimize", Mode::Sync, cmd_window_minimize},
        {"window_toggle_maximize", Mode::Sync, cmd_window_toggle_maximize},
        {"youtube_login", Mode::Async, cmd_youtube_login},
};

// Compares neighbouring names only, with a strict "less than". That one test covers two rules: the
// names ascend, and no name occurs twice, because two equal neighbours are not less than each
// other and fail as well. Being constexpr, it can run inside the static_assert below, so a wrong
// order stops the build and costs nothing at start-up. The comparison of names has to stay usable
// at compile time for this to work.
constexpr bool sorted_by_name() {
    // Starts at 1 because each step looks back at row i - 1; from 0 that index would wrap around
    // to a huge value. The first step compares "ai_balance" with "ai_cancel": equal up to "ai_",
    // then b comes before c, so it passes. With 192 rows the last i is 191. An underscore sorts
    // before lowercase letters, so "call_set_expanded" stands before "calls_dismiss" and
    // "rec_windows" before "recording_info". A name that begins another comes first, as "ai_chat"
    // before "ai_chat_clear". An editor's sort that ignores punctuation may give a different
    // order.
    for (std::size_t i = 1; i < std::size(kCommands); ++i)
        if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
    // Reached only when no neighbouring pair failed. That is enough for the whole table, since the
    // order carries over: if a is less than b and b is less than c, then a is less than c, so
    // distant rows need no comparison of their own.
    return true;
}
// Guards against a row lost or added by accident, for example in a merge, which the order check
// cannot notice. Without "calls_stop", "calls_status" would still sort before "camera_devices" and
// the order would hold, but the size would be 191 and the build would stop here. Change the number
// together with the rows. A row replaced by another one keeps the count, so this check does not
// see that.
static_assert(std::size(kCommands) == 192);
// A lookup that relies on the order, such as a binary search, could step past a misplaced name and
// treat an existing command as unknown. With "capture_pick" placed before "capture_open", the pair
// differs at p and o, p is not less than o, and the build fails with this message. A name entered
// twice in a row gives the same message, although the text speaks only of sorting.
static_assert(sorted_by_name(), "the command table must stay sorted for the lookup");

}  // namespace

// Gives other code a read-only view of the table, which is otherwise visible only inside this
// source file. Nothing is copied: the span holds a pointer and the length. The array has static
// storage, so the view stays valid for the whole run and callers may keep it. The rows are
// constant, so threads can read them at the same time without a lock. The length travels with the
// span, so callers need no count of their own.
std::span<const CommandInfo> command_table() { return kCommands; }

}  // namespace commands
