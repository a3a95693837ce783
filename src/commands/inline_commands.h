#pragma once
// Small commands answered inside the dispatcher.
#include <nlohmann/json.hpp>

#include "commands/call.h"
#include "config/config.h"

namespace commands {

void cmd_app_version(CommandCall&& call);
// The main page is ready: "интерфейс готов за N мс" since the process started.
void cmd_ui_ready(CommandCall&& call);
void cmd_get_config(CommandCall&& call);
void cmd_window_close(CommandCall&& call);
void cmd_request_permission(CommandCall&& call);
void cmd_ui_close_busy(CommandCall&& call);
void cmd_ui_close_pending(CommandCall&& call);
void cmd_get_update_status(CommandCall&& call);
void cmd_capture_countdown_cancel(CommandCall&& call);
void cmd_video_take_open_request(CommandCall&& call);

// The settings as a page may see them: the Notion token replaced by
// `token_present` (and `token_error` when given), the webhook address by
// `url_present`, the language-model keys removed.
nlohmann::json settings_for_page(config::Config settings, const std::string& token_error);

}  // namespace commands
