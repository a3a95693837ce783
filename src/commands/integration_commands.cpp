/*
 * Reads and changes the program's ties to the desktop. The first command gathers the state of all
 * switches into one view, and the setters check their argument, act and then answer. Settings are
 * changed through config::update, and the folder watch is restarted only after a successful save.
 * Sign-in to the video site runs in a task of its own.
 */
#include "commands/integration_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "autostart/autostart.h"
#include "commands/args.h"
#include "config/config.h"
#include "context_menu/context_menu.h"
#include "lib/app.h"
#include "watch/watch_settings.h"
#include "watch/watch.h"
#include "youtube/login.h"

namespace commands {
namespace {

constexpr std::uint64_t kCompressionHeights[] = {480, 720, 1080, 2160};

// Converting a double outside the target range is undefined in C++, so such values are clamped
// first: 3e9 gives 2147483647. NaN fails every comparison and needs its own test. Values in range
// lose their fraction, so 719.9 gives 719.
std::int32_t saturate_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A missing member, a value that is not a string and an empty text all count as no folder.
bool has_watch_folder(const config::Config& settings) {
    if (!settings.is_object()) return false;
    const auto folder = settings.find("watch_folder");
    return folder != settings.end() && folder->is_string() && !folder->get_ref<const std::string&>().empty();
}

}  // namespace

void cmd_get_integrations(CommandCall&& call) {
    const auto settings = config::load();
    const auto autostart_on = autostart::is_enabled();
    // Stays empty when the setting is missing or not a string, so the page still gets a text.
    std::string folder;
    if (settings.is_object())
        if (const auto it = settings.find("watch_folder"); it != settings.end() && it->is_string())
            folder = it->get<std::string>();
    // The members keep this order for the pages.
    nlohmann::ordered_json view;
    // A failed query is shown as off rather than failing the whole view.
    view["autostart"] = autostart_on.ok() && *autostart_on;
    view["context_menu"] = context_menu::is_installed();
    view["watch_folder"] = folder;
    view["watch_enabled"] = watch::watch_enabled(settings);
    // The switch is read as a number with 0 as its default, and counts as on from 0.5.
    view["compression"] = config::get_f64(settings, "switches.compression", 0) >= 0.5;
    view["compression_height"] = saturate_i32(config::get_f64(settings, "compression.height", 720));
    // Sent as text because plain nlohmann::json sorts members by name and would lose the order
    // built above.
    call.reply.resolve_json_text(view.dump());
}

void cmd_set_autostart(CommandCall&& call) {
    const auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    answer(call, *enabled ? autostart::enable() : autostart::disable());
}

void cmd_set_context_menu(CommandCall&& call) {
    const auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    if (*enabled) {
        // Installing can fail and its error reaches the page; removal has no result that is looked
        // at here.
        const auto installed = context_menu::install();
        if (!installed) return call.reply.reject(installed.error());
    } else {
        context_menu::remove();
    }
    call.reply.resolve(nullptr);
}

void cmd_set_compression(CommandCall&& call) {
    const auto value = read_arg<bool>(call, "value");
    if (!value) return call.reply.reject(value.error());
    // The height is optional: without it only the switch changes and the stored height stays.
    const auto height = read_arg<std::optional<std::uint64_t>>(call, "height");
    if (!height) return call.reply.reject(height.error());
    // Checked before anything is saved, so a refused call leaves the settings alone: 720 passes,
    // 1000 does not.
    if (*height && std::find(std::begin(kCompressionHeights), std::end(kCompressionHeights), **height) ==
                           std::end(kCompressionHeights))
        return call.reply.reject("неподдерживаемая высота сжатия");
    // The switch and the height go into one update, so they are saved or refused together. The
    // lambda borrows locals, which is fine as the update's result is awaited right here.
    answer(call, config::update([&](config::Config& settings) {
               config::set_path(settings, "switches.compression", *value);
               if (*height) config::set_path(settings, "compression.height", **height);
           }));
}

void cmd_set_watch_folder(CommandCall&& call) {
    const auto folder = read_arg<std::string>(call, "folder");
    if (!folder) return call.reply.reject(folder.error());
    // A watcher is only ever restarted on a folder that is there; an empty text stops it.
    std::error_code ec;
    // An empty text skips the check, as it means "no folder". The error code overload turns a file
    // system error into a refusal instead of an exception.
    if (!folder->empty() && !std::filesystem::is_directory(*folder, ec))
        return call.reply.reject("папка не найдена: " + *folder);
    // Saved first because restart is given no folder and depends on the stored settings. If the
    // save fails, the call ends here and the watcher is not restarted.
    const auto saved =
            config::update([&](config::Config& settings) { config::set_path(settings, "watch_folder", *folder); });
    if (!saved) return call.reply.reject(saved.error());
    watch::restart(lib::app());
    call.reply.resolve(nullptr);
}

void cmd_set_watch_enabled(CommandCall&& call) {
    const auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    const auto saved =
            config::update([&](config::Config& settings) { config::set_path(settings, "watch_enabled", *enabled); });
    if (!saved) return call.reply.reject(saved.error());
    // Runs before the folder check below, so a refusal for a missing folder comes after the switch
    // was saved and the restart requested. Switching off never gives that refusal.
    watch::restart(lib::app());
    // The switch stays stored even without a folder; the page is told to pick one.
    if (*enabled && !has_watch_folder(config::load())) return call.reply.reject("папка для слежки не выбрана");
    call.reply.resolve(nullptr);
}

void cmd_youtube_login(CommandCall&& call) {
    spawn_task(std::move(call), [](CommandCall& c) {
        youtube::spawn_login(lib::app());
        // Resolved as soon as spawn_login returns; the reply carries no outcome of the sign-in.
        c.reply.resolve(nullptr);
    });
}

}  // namespace commands
