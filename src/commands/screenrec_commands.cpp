/*
 * Starts and stops screen recordings and controls the window that goes with them. A screen start
 * is only requested here and gets null at once, while a window start waits for its outcome and
 * passes its error to the page.
 */
#include "commands/screenrec_commands.h"

#include "calls/recording_control.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "lib/state_store.h"
#include "recwin/view.h"
#include "screenrec/recording_dir.h"
#include "screenrec/session_start.h"
#include "screenrec/start.h"

namespace commands {

void cmd_rec_close(CommandCall&& call) {
    recwin::hide_rec_window(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_rec_start_screen(CommandCall&& call) {
    // There are two layers here: the outer result fails on a bad argument, and the inner optional
    // is empty when no monitor is named. In that case id stays empty as well.
    const auto monitor = read_arg<std::optional<std::uint64_t>>(call, "monitor");
    if (!monitor) return call.reply.reject(monitor.error());
    // The start reports in the recording window, never in this reply.
    std::optional<std::uint32_t> id;
    if (*monitor) id = static_cast<std::uint32_t>(**monitor);
    screenrec::request_screen_start(lib::app(), id);
    call.reply.resolve(nullptr);
}

void cmd_rec_start_window(CommandCall&& call) {
    const auto hwnd = read_arg<std::int64_t>(call, "hwnd");
    if (!hwnd) return call.reply.reject(hwnd.error());
    const auto pid = read_arg<std::uint32_t>(call, "pid");
    if (!pid) return call.reply.reject(pid.error());
    // The handle arrives signed, and the cast keeps its 64 bits unchanged. The target is built
    // before the call is moved away and is captured by value.
    const auto target = screenrec::window_recording(*pid, static_cast<std::uint64_t>(*hwnd));
    answer_off_main(std::move(call), [target]() -> lib::Result<nlohmann::json> {
        if (auto started = screenrec::start(lib::app(), target); !started) return lib::fail(started.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_rec_stop(CommandCall&& call) {
    // The window is hidden before the stop is requested, and the reply is null whatever the stop
    // returns.
    recwin::hide_rec_window(lib::app());
    (void)calls::stop_call_recording(lib::states().get<calls::Calls>(), lib::app());
    call.reply.resolve(nullptr);
}

void cmd_recording_open_dir(CommandCall&& call) {
    const auto opened = screenrec::open_recording_dir();
    if (!opened) return call.reply.reject(opened.error());
    call.reply.resolve(nullptr);
}

}  // namespace commands
