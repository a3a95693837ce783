/*
 * Serves the recording window and the camera bubble. Quick reads are answered in place, window and
 * monitor lists go through answer_off_main, and handlers that change a view or close the bubble
 * run as spawned tasks. A task owns the call it was given, so it replies through its own parameter
 * and the handler must not use the moved call again.
 */
#include "commands/recwin_commands.h"

#include "campreview/bubble.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "recwin/lists.h"
#include "recwin/navigate.h"
#include "recwin/recording_info.h"
#include "recwin/view.h"

namespace commands {

void cmd_rec_view(CommandCall&& call) { call.reply.resolve(recwin::view_or_pick()); }

void cmd_rec_fit(CommandCall&& call) {
    const auto height = read_arg<double>(call, "height");
    if (!height) return call.reply.reject(height.error());
    recwin::fit_rec_window(lib::app(), *height);
    call.reply.resolve(nullptr);
}

void cmd_rec_show_pick(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        recwin::set_view(lib::app(), {{"view", "pick"}});
        c.reply.resolve(nullptr);
    });
}

void cmd_rec_windows(CommandCall&& call) {
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> { return recwin::list_windows(); });
}

void cmd_rec_monitors(CommandCall&& call) {
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> { return recwin::list_monitors(); });
}

void cmd_rec_open_settings(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        // The recording window is hidden first, then the main window is sent to the recording page
        // of the settings.
        recwin::hide_rec_window(lib::app());
        recwin::navigate_main(lib::app(), "окно записи: сменить папку",
                              {{"screen", "settings"}, {"page", "recording"}});
        c.reply.resolve(nullptr);
    });
}

// Nothing has to be granted on this platform.
void cmd_rec_open_privacy(CommandCall&& call) {
    const auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    // Only these three ids are known. For example, "camera" gets null and "speaker" is rejected.
    if (*id != "microphone" && *id != "screen" && *id != "camera") return call.reply.reject("неизвестное разрешение");
    call.reply.resolve(nullptr);
}

// The settings are loaded for each request, so this handler keeps no copy between calls.
void cmd_recording_info(CommandCall&& call) { call.reply.resolve(recwin::recording_info(config::load())); }

void cmd_campreview_close(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        campreview::close_by_user(lib::app());
        c.reply.resolve(nullptr);
    });
}

void cmd_campreview_frame(CommandCall&& call) {
    // The frame is answered with resolve_bytes, not as a JSON value like the other replies here.
    spawn_task(std::move(call), [](CommandCall& c) { c.reply.resolve_bytes(campreview::fresh_frame()); });
}

}  // namespace commands
