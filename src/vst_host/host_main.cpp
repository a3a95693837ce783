/*
 * Turns the host's command words into one job and its outcome into an exit code. For "render" and
 * "stream" the library is loaded, saved state applied, processing set up, and the plug-in then
 * handed to a mode callback that knows nothing of its format. "scan" and "edit" skip that path and
 * go to their own functions. Errors travel up as failed statuses and are reported in one place at
 * the end.
 */
#include "vst_host/host_main.h"

#include <functional>
#include <optional>

#include "vst_host/host/editor.h"
#include "vst_host/host/modes.h"
#include "vst_host/host/protocol.h"
#include "vst_host/host/state_files.h"
#include "vst_host/library_probe.h"
#include "vst_host/vst2/vst2_plugin.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

using Mode = std::function<lib::Status(PluginInstance&)>;

// A lone "-" holds the place of the state argument when there is no file, so the positions of
// later arguments stay fixed.
std::optional<std::filesystem::path> state_word(const std::string& word) {
    if (word == "-") return std::nullopt;
    return std::filesystem::path(word);
}

lib::Status run_vst2(const std::vector<std::string>& args, bool offline, const Mode& mode) {
    auto plugin = load_vst2(args[1], args[2]);
    if (!plugin) return lib::fail(plugin.error());
    auto state = read_state_file(state_word(args[3]));
    if (!state) return lib::fail(state.error());
    // The outer test is for a file that exists; without one the plug-in starts with its own
    // defaults. State goes in before start, so the first processed block already uses it.
    if (*state) {
        if (auto applied = apply_vst2_state(**plugin, **state); !applied) return applied;
    }
    (*plugin)->start(offline);
    return mode(**plugin);
}

lib::Status run_vst3(const std::vector<std::string>& args, bool offline, const Mode& mode) {
    auto module = load_vst3_module(args[1]);
    if (!module) return lib::fail(module.error());
    // The lambda's scope is what orders the teardown: on each return path the plug-in is destroyed
    // before the module below is released. Otherwise its destructor would run after the module had
    // been released.
    lib::Status outcome = [&]() -> lib::Status {
        auto plugin = create_vst3_plugin(module->factory.get(), module->host.get(), args[2]);
        if (!plugin) return lib::fail(plugin.error());
        auto state = read_state_file(state_word(args[3]));
        if (!state) return lib::fail(state.error());
        if (*state) {
            if (auto applied = apply_vst3_state(**plugin, **state); !applied) return applied;
        }
        // Runs after the state is applied and before the mode, which expects a plug-in ready to
        // process.
        if (auto ready = setup_vst3(**plugin, offline); !ready) return ready;
        return mode(**plugin);
    }();
    release_vst3_module(*module);
    return outcome;
}

lib::Status run_plugin(const std::vector<std::string>& args, bool offline, const Mode& mode) {
    return plugin_kind(args[1]) == PluginKind::Vst3 ? run_vst3(args, offline, mode) : run_vst2(args, offline, mode);
}

lib::Status dispatch(const std::vector<std::string>& args) {
    // An empty argument list gives an empty command, which matches none below and ends in the
    // unknown-command error.
    const std::string sub = args.empty() ? "" : args[0];
    if (sub == "scan") {
        if (args.size() < 2) return lib::fail("scan: нет пути");
        return scan_mode(args[1]);
    }
    if (sub == "render") {
        // The size counts the command word itself: path, class, state file and the two words for
        // rendering make 6.
        if (args.size() < 6) return lib::fail("render: не хватает аргументов");
        // Capturing args by reference is fine because the callback runs before run_plugin returns.
        // The true asks for offline processing; "stream" passes false.
        return run_plugin(args, true, [&](PluginInstance& p) { return render_mode(p, args[4], args[5]); });
    }
    if (sub == "stream") {
        if (args.size() < 4) return lib::fail("stream: не хватает аргументов");
        return run_plugin(args, false, [](PluginInstance& p) { return stream_mode(p); });
    }
    if (sub == "edit") {
        if (args.size() < 5) return lib::fail("edit: не хватает аргументов");
        if (plugin_kind(args[1]) == PluginKind::Vst3) return vst3_edit_run(args[1], args[2], args[3], args[4]);
        return edit_mode(args[1], args[2], args[3], args[4]);
    }
    return lib::fail("неизвестная команда хоста VST3");
}

}  // namespace

int host_main(const std::vector<std::string>& args) {
    // Must come before dispatch, which loads plug-in code that may print on its own.
    take_protocol_output();
    const auto outcome = dispatch(args);
    return outcome ? 0 : report_error(outcome.error(), !args.empty() && args[0] == "stream");
}

}  // namespace vst_host
