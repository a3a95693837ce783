#include "commands/window_commands.h"

#include "commands/args.h"
#include "ui_close/handshake.h"

namespace commands {

void cmd_window_minimize(CommandCall&& call) {
    (void)call.webview->minimize();
    call.reply.resolve(nullptr);
}

void cmd_window_toggle_maximize(CommandCall&& call) {
    const auto maximized = call.webview->is_maximized();
    if (maximized && *maximized)
        (void)call.webview->unmaximize();
    else
        (void)call.webview->maximize();
    call.reply.resolve(nullptr);
}

void cmd_ui_close_ready(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        const auto id = read_arg<std::uint64_t>(c, "requestId");
        if (!id) return c.reply.reject(id.error());
        answer(c, ui_close::confirm(*id));
    });
}

void cmd_ui_close_cancel(CommandCall&& call) {
    const auto id = read_arg<std::uint64_t>(call, "requestId");
    if (!id) return call.reply.reject(id.error());
    ui_close::cancel(*id);
    call.reply.resolve(nullptr);
}

}  // namespace commands
