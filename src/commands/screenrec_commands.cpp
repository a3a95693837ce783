#include "commands/screenrec_commands.h"

#include "commands/args.h"
#include "recwin/view.h"
#include "screenrec/recording_dir.h"
#include "screenrec/start.h"

namespace commands {

void cmd_rec_close(CommandCall&& call) {
    recwin::hide_rec_window(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_rec_start_screen(CommandCall&& call) {
    const auto monitor = read_arg<std::optional<std::uint64_t>>(call, "monitor");
    if (!monitor) return call.reply.reject(monitor.error());
    // The start reports in the recording window, never in this reply.
    std::optional<std::uint32_t> id;
    if (*monitor) id = static_cast<std::uint32_t>(**monitor);
    screenrec::request_screen_start(lib::app(), id);
    call.reply.resolve(nullptr);
}

void cmd_recording_open_dir(CommandCall&& call) {
    const auto opened = screenrec::open_recording_dir();
    if (!opened) return call.reply.reject(opened.error());
    call.reply.resolve(nullptr);
}

}  // namespace commands
