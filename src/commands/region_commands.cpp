/*
 * Connects the region selection windows with the capture code. The selection is opened by one
 * command, its windows ask for their view and report that they began under their own label, and it
 * ends in a recording or a cancel. Opening and cancelling run as spawned tasks, while the
 * recording starts through answer_off_main.
 */
#include "commands/region_commands.h"

#include "capture/region_select.h"
#include "capture/region_start.h"
#include "commands/args.h"
#include "commands/off_main.h"

namespace commands {

void cmd_rec_region_view(CommandCall&& call) { call.reply.resolve(capture::region_view_for(call.label())); }

void cmd_rec_region_began(CommandCall&& call) {
    capture::region_began(call.label());
    call.reply.resolve(nullptr);
}

void cmd_rec_start_region(CommandCall&& call) {
    // The position is signed and the size is not: on Windows a monitor left of or above the
    // primary one has negative coordinates.
    const auto x = read_arg<std::int32_t>(call, "x");
    if (!x) return call.reply.reject(x.error());
    const auto y = read_arg<std::int32_t>(call, "y");
    if (!y) return call.reply.reject(y.error());
    const auto w = read_arg<std::uint32_t>(call, "w");
    if (!w) return call.reply.reject(w.error());
    const auto h = read_arg<std::uint32_t>(call, "h");
    if (!h) return call.reply.reject(h.error());
    answer_off_main(std::move(call), [x = *x, y = *y, w = *w, h = *h]() -> lib::Result<nlohmann::json> {
        if (auto started = capture::record_region(lib::app(), x, y, w, h); !started) return lib::fail(started.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_rec_region_cancel(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        capture::cancel_region_select(lib::app());
        c.reply.resolve(nullptr);
    });
}

void cmd_rec_show_region(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        capture::start_region_select(lib::app());
        c.reply.resolve(nullptr);
    });
}

}  // namespace commands
