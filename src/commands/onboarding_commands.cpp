#include "commands/onboarding_commands.h"

#include <atomic>
#include <string>

#include "jobs/app_state.h"
#include "commands/args.h"
#include "config/config.h"
#include "hardware/hardware.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "onboarding/deferred.h"
#include "onboarding/onboarding.h"
#include "models/components.h"

namespace commands {
namespace {

// Set while onboarding_finish works, so a second click is refused.
std::atomic<bool> g_finishing{false};

// Held for the run even when it cannot be saved (the failure is told once):
// a settings file that cannot be written must not keep the wizard open.
void mark_wizard(bool done) {
    config::update_for_run([done](config::Config& settings) {
        config::set_path(settings, "onboarding.completed", done);
        config::set_path(settings, "onboarding.version", done ? VELMORA_VERSION : "");
    });
}

}  // namespace

nlohmann::ordered_json onboarding_status() {
    const config::Config settings = config::load();
    const models::ToolsPresent present = models::tools_present();
    const std::string gpu = hardware::gpu_name();

    nlohmann::ordered_json out;
    out["needed"] = onboarding::is_first_run(settings);
    out["returning"] = config::get_f64(settings, "onboarding.completed", 0.0) >= 0.5;
    out["components"] = {
            {"asr", present.asr}, {"diar", present.diar}, {"ffmpeg", present.ffmpeg}, {"ytdlp", present.ytdlp}};
    out["gpu"] = {{"name", gpu}, {"available", !gpu.empty()}};
    const nlohmann::json* device = config::find(settings, "model.device");
    out["device"] = device && device->is_string() ? device->get<std::string>() : std::string("auto");
    out["platform"] = "linux";
    return out;
}

lib::Status onboarding_skip(lib::App& app) {
    mark_wizard(true);
    logs::info("первый запуск: мастер закрыт, настройка отложена");
    onboarding::start_deferred_features(app);
    return {};
}

lib::Status onboarding_finish(lib::App& app) {
    if (g_finishing.exchange(true)) return lib::fail("Уже завершаем настройку");
    struct Clear {
        ~Clear() { g_finishing.store(false); }
    } clear;

    const models::ToolsPresent present = models::tools_present();
    if (!present.asr || !present.diar || !present.ffmpeg) return lib::fail("Компоненты ещё не готовы");
    mark_wizard(true);
    logs::info("первый запуск: мастер пройден");
    onboarding::start_deferred_features(app);
    return {};
}

lib::Status onboarding_restart(lib::App& app) {
    mark_wizard(false);
    // A running watcher sees the new generation and stops.
    lib::states().get<jobs::AppState>().watch_generation.fetch_add(1);
    // With the wizard due again this leaves every shortcut unregistered.
    hotkeys::register_all(app);
    return {};
}

void cmd_onboarding_status(CommandCall&& call) { call.reply.resolve_json_text(onboarding_status().dump()); }
void cmd_onboarding_skip(CommandCall&& call) { answer(call, onboarding_skip(lib::app())); }
void cmd_onboarding_finish(CommandCall&& call) { answer(call, onboarding_finish(lib::app())); }
void cmd_onboarding_restart(CommandCall&& call) { answer(call, onboarding_restart(lib::app())); }

}  // namespace commands
