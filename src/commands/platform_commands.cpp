#include "commands/platform_commands.h"

#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/off_main.h"
#include "ui_close/close.h"
#include "lib/app.h"
#include "models/catalog.h"
#include "onboarding/onboarding.h"
#include "platform/render_facts.h"

namespace commands {

namespace {

// The commands each feature's pages call.
constexpr std::string_view kCallsCommands[] = {"call_app_id_for_path", "calls_mic_processes", "calls_start",
                                               "calls_status",         "calls_stop",          "remove_call_app",
                                               "set_call_rule",        "set_calls_enabled"};
constexpr std::string_view kDictationCommands[] = {"dictation_start_in_app", "dictation_status", "dictation_stop",
                                                   "set_dictation_enabled", "set_hotkey"};
constexpr std::string_view kContextMenuCommands[] = {"set_context_menu"};

bool has_handler(std::string_view name) {
    const CommandInfo* info = find_command(name);
    return info && info->handler;
}

}  // namespace

onboarding::BuiltFeatures built_features(const std::function<bool(std::string_view)>& is_built) {
    const auto all = [&](std::span<const std::string_view> names) {
        return std::all_of(names.begin(), names.end(), is_built);
    };
    return {all(kCallsCommands), all(kDictationCommands), all(kContextMenuCommands)};
}

void cmd_platform_info(CommandCall&& call) {
    auto info = onboarding::platform_info(built_features(has_handler));
    // Where model files go when the user puts them in place by hand.
    info["modelsDir"] = models::models_dir().string();
    call.reply.resolve_json_text(info.dump());
}

void cmd_render_facts(CommandCall&& call) {
    // The first ask loads the GL driver: not on the main thread.
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> {
        const auto facts = platform::render_facts();
        return nlohmann::json{{"glCompositing", facts.gl_compositing},
                              {"renderer", facts.renderer ? nlohmann::json(*facts.renderer) : nlohmann::json()},
                              {"software", facts.software}};
    });
}

void cmd_list_permissions(CommandCall&& call) { call.reply.resolve(nlohmann::json::array()); }

void cmd_restart_app(CommandCall&& call) {
    // The exit tasks may wait for a recording to be written: they run on their
    // own thread, and the page gets its answer before the program goes.
    ui_close::start_restart(lib::app());
    call.reply.resolve(nullptr);
}

}  // namespace commands
