#include "commands/dictation_commands.h"

#include "commands/args.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "dictation/run.h"
#include "dictation/status.h"
#include "lib/app.h"
#include "lib/state_store.h"

namespace commands {
namespace {

dictation::Dictation& state() { return lib::states().get<dictation::Dictation>(); }

// The overlay windows whose positions are kept.
bool is_overlay_label(const std::string& label) { return label == "call" || label == "dictation"; }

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

void cmd_overlay_save_pos(CommandCall&& call) {
    const auto label = read_arg<std::string>(call, "label");
    if (!label) return call.reply.reject(label.error());
    const auto x = read_arg<std::int32_t>(call, "x");
    if (!x) return call.reply.reject(x.error());
    const auto y = read_arg<std::int32_t>(call, "y");
    if (!y) return call.reply.reject(y.error());
    // Only the two overlays keep a position, and an overlay only its own:
    // a page cannot plant settings keys of its choice.
    const std::string& caller = call.webview->label();
    if (!is_overlay_label(*label) || (is_overlay_label(caller) && caller != *label)) return call.reply.resolve(nullptr);
    if (*x < -10000 || *y < -10000) return call.reply.resolve(nullptr);
    answer(call, config::update([&](config::Config& c) {
               config::set_path(c, "overlay." + *label + "_pos", nlohmann::json::array({*x, *y}));
           }));
}

}  // namespace commands
