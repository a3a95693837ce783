/*
 * Holds short commands that reply before their handler returns. Several just pass on state kept
 * elsewhere, such as the updater's stage, a pending close request or the countdown's cancel flag.
 * Reading the settings does more: it first tries to move plain secrets into sealed storage, then
 * answers with a filtered copy.
 */
#include "commands/inline_commands.h"

#include <mutex>

#include "lib/app.h"
#include "lib/excerpt.h"
#include "commands/args.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "platform/process.h"
#include "screenrec/countdown.h"
#include "sinks/notion.h"
#include "sinks/webhook.h"
#include "ui_close/handshake.h"
#include "updater/pending_update.h"
#include "video_edit/open_request.h"

namespace commands {
namespace {

constexpr const char* kNotionProtectFailed = "Не удалось защитить ключ Notion. Сохраните его заново.";

}  // namespace

void cmd_app_version(CommandCall&& call) {
    logs::info("интерфейс загрузился");
    call.reply.resolve(VELMORA_VERSION);
}

// The page has drawn its controls: the clicks its window held reach them.
void cmd_ui_ready(CommandCall&& call) {
    // The app may not be installed yet; the mark is then skipped and the call is still answered.
    if (lib::App* app = lib::installed_app()) app->mark_drawn(call.label());
    if (const auto ms = platform::ms_since_process_start())
        logs::info("интерфейс готов за " + std::to_string(*ms) + " мс");
    call.reply.resolve(nullptr);
}

// Works on its own copy of the settings, so hiding and erasing here does not touch the caller's
// value.
nlohmann::json settings_for_page(config::Config settings, const std::string& token_error) {
    // Anything but an object is replaced by an empty one, since the lookup and the path writes
    // below work on members.
    if (!settings.is_object()) settings = nlohmann::json::object();
    config::hide_sealed(settings, sinks::kNotionToken);
    config::hide_sealed(settings, sinks::kWebhookAddress);
    if (!token_error.empty()) config::set_path(settings, "integrations.notion.token_error", token_error);
    // Stored language-model keys are secrets too: the pages learn about them from ai_config.
    auto ai = settings.find("ai");
    if (ai != settings.end() && ai->is_object()) ai->erase("keys");
    return settings;
}

void cmd_get_config(CommandCall&& call) {
    // Held until the reply, so sealing and the final load form one step towards other holders of
    // this lock.
    std::lock_guard sealed(config::sealed_lock());
    std::string token_error;
    // Sealing is tried only when a plain token is present, and a failure is shown to the page
    // through `token_error`. The settings are loaded afresh for each check because sealing may
    // have changed them.
    if (config::plain_present(config::load(), sinks::kNotionToken) && !config::seal_plain(sinks::kNotionToken))
        token_error = kNotionProtectFailed;
    // The address keeps working from its plain form until it can be moved.
    if (config::plain_present(config::load(), sinks::kWebhookAddress)) {
        // A failure here goes only to the log, unlike the token's.
        if (auto sealed = config::seal_plain(sinks::kWebhookAddress); !sealed)
            logs::warn("вебхук: адрес не удалось защитить: " + sealed.error());
    }
    call.reply.resolve(settings_for_page(config::load(), token_error));
}

void cmd_window_close(CommandCall&& call) {
    (void)call.webview->request_close();
    call.reply.resolve(nullptr);
}

void cmd_request_permission(CommandCall&& call) {
    const auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    // The four known names are accepted with no further action; any other is refused, quoted as an
    // excerpt.
    if (*id == "screen" || *id == "camera" || *id == "accessibility" || *id == "microphone")
        return call.reply.resolve(nullptr);
    call.reply.reject("неизвестное разрешение «" + text::excerpt(*id) + "»");
}

void cmd_ui_close_busy(CommandCall&& call) {
    const auto id = read_arg<std::uint64_t>(call, "requestId");
    if (!id) return call.reply.reject(id.error());
    call.reply.resolve(ui_close::keep_alive(*id));
}

void cmd_ui_close_pending(CommandCall&& call) { call.reply.resolve(ui_close::pending_request()); }

void cmd_get_update_status(CommandCall&& call) {
    auto& pending = lib::states().get<updater::PendingUpdate>();
    nlohmann::json out;
    {
        // The three fields are copied under one lock so that stage, version and notes belong
        // together. The lock is released before the reply.
        std::lock_guard lock(pending.text_lock);
        out = {{"stage", pending.status}, {"version", pending.version}, {"notes", pending.notes}};
    }
    call.reply.resolve(out);
}

void cmd_capture_countdown_cancel(CommandCall&& call) {
    // Only raises the flag; the reply does not say whether a countdown was running.
    screenrec::countdown_cancel.store(true);
    call.reply.resolve(nullptr);
}

void cmd_video_take_open_request(CommandCall&& call) {
    const auto key = video_edit::take_open_request();
    // Having no request is a normal outcome, answered with null.
    call.reply.resolve(key ? nlohmann::json(*key) : nlohmann::json(nullptr));
}

}  // namespace commands
