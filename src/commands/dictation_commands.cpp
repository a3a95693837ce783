#include "commands/dictation_commands.h"

#include "commands/args.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "dictation/run.h"
#include "dictation/status.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "overlay/pill_shape.h"
#include "overlay/release.h"

namespace commands {
namespace {

dictation::Dictation& state() { return lib::states().get<dictation::Dictation>(); }

}  // namespace

void cmd_dictation_status(CommandCall&& call) { call.reply.resolve(dictation::settings()); }

void cmd_set_dictation_enabled(CommandCall&& call) {
    const auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    answer(call, dictation::set_dictation_enabled(lib::app(), *enabled));
}

void cmd_set_hotkey(CommandCall&& call) {
    const auto which = read_arg<std::string>(call, "which");
    if (!which) return call.reply.reject(which.error());
    const auto combo = read_arg<std::string>(call, "combo");
    if (!combo) return call.reply.reject(combo.error());
    answer(call, dictation::set_hotkey(lib::app(), *which, *combo));
}

void cmd_dictation_start_in_app(CommandCall&& call) { answer(call, dictation::start_in_app(state())); }

void cmd_dictation_stop(CommandCall&& call) {
    state().request_stop();
    call.reply.resolve(nullptr);
}

// The orb hides itself after its last state; its webview is given back unless
// the next run shows it again soon.
void cmd_dictation_overlay_hide(CommandCall&& call) {
    overlay::hide_window(lib::app(), "dictation");
    overlay::release_later(lib::app(), "dictation");
    call.reply.resolve(nullptr);
}

// Where nothing composites only the orb is drawn, and it grows and shrinks
// with the voice: its page says how far it reaches now.
void cmd_dictation_orb_radius(CommandCall&& call) {
    const auto radius = read_arg<double>(call, "radius");
    if (!radius) return call.reply.reject(radius.error());
    (void)overlay::set_orb_radius(lib::app(), *radius);
    call.reply.resolve(nullptr);
}

// The orb's page draws the desktop's picture beneath itself where nothing
// composites (see `overlay::take_orb_backdrop`).
void cmd_dictation_orb_view(CommandCall&& call) {
    const auto backdrop = overlay::orb_backdrop();
    call.reply.resolve({{"backdrop", backdrop ? nlohmann::json(*backdrop) : nlohmann::json(nullptr)}});
}

}  // namespace commands
