/*
 * Runs a VST2 plug-in's own editor in a window until the window is closed or the stop flag is set,
 * writing the plug-in's state to its file as it changes. Saved state is applied before the plug-in
 * starts, and a snapshot taken afterwards becomes the baseline that later captures are compared
 * with. The loop pumps window events, gives the editor idle time, serves resize requests and
 * captures the state at intervals. A failed save ends the run with its error.
 */
#include <chrono>

#include "platform/plugin_window.h"
#include "vst_host/host/editor.h"
#include "vst_host/host/editor_support.h"
#include "vst_host/host/protocol.h"
#include "vst_host/host/state_files.h"
#include "vst_host/vst2/vst2_plugin.h"

namespace vst_host {
namespace {

using Clock = std::chrono::steady_clock;

// The editor's rectangle, clamped; nothing when it gives none.
std::optional<std::pair<int, int>> editor_rect(Vst2Plugin& plugin) {
    vst2::ERect* rect = nullptr;
    plugin.dispatch(vst2::effEditGetRect, 0, 0, &rect);
    // An absent, empty or inverted rectangle counts as no size, which lets the caller fall back to
    // the default one.
    if (!rect || rect->right - rect->left <= 0 || rect->bottom - rect->top <= 0) return std::nullopt;
    return clamp_editor_size(rect->right - rect->left, rect->bottom - rect->top);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

lib::Status edit_mode(const std::string& path, const std::string& class_id, const std::string& state_path,
                      const std::string& title) {
    auto loaded = load_vst2(path, class_id);
    if (!loaded) return lib::fail(loaded.error());
    Vst2Plugin& plugin = **loaded;
    auto state = read_state_file(std::filesystem::path(state_path));
    if (!state) return lib::fail(state.error());
    if (*state) {
        if (auto applied = apply_vst2_state(plugin, **state); !applied) return applied;
    }
    plugin.start(false);
    if (!(plugin.effect()->flags & vst2::kFlagHasEditor)) {
        plugin.stop();
        return lib::fail("У плагина нет своего окна.");
    }
    std::string baseline = capture_vst2_state(plugin);
    // Loading and starting may have raised the flag; the baseline already covers those changes.
    callback_state().changed = false;
    const auto size = editor_rect(plugin).value_or(std::pair{kDefaultWidth, kDefaultHeight});
    auto window = platform::PluginWindow::create(title, size.first, size.second, false);
    if (!window) return lib::fail("Окно плагина не создалось: " + window.error());
    plugin.dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>((*window)->handle()));
    // The rectangle is asked for again because an editor may report another size once it is open.
    if (const auto opened = editor_rect(plugin); opened && *opened != size) {
        (*window)->set_client_size(opened->first, opened->second);
    }
    (*window)->show();
    print_line("vl-ready");
    const auto stop = spawn_stdin_watcher();
    auto last_capture = Clock::now();
    bool pending = false;
    for (;;) {
        (*window)->pump(kEditorPassMs, {});
        if ((*window)->close_requested() || *stop) break;
        plugin.dispatch(vst2::effEditIdle);
        std::optional<std::pair<int, int>> asked;
        {
            // The request is taken and cleared under the lock, but the window is resized only
            // after the lock is released.
            std::lock_guard hold(callback_state().size_lock);
            asked = std::exchange(callback_state().size_request, std::nullopt);
        }
        if (asked) {
            const auto clamped = clamp_editor_size(asked->first, asked->second);
            (*window)->set_client_size(clamped.first, clamped.second);
        }
        // The exchange stands on the left so that it runs even when a change is already pending;
        // otherwise the flag would stay raised.
        pending = callback_state().changed.exchange(false) || pending;
        const auto elapsed = Clock::now() - last_capture;
        // A reported change waits until more than 300 ms have passed since the last capture: one
        // seen at 100 ms is captured on the first pass after 300 ms. Without a report the state is
        // still compared about once a second, which finds changes the plug-in didn't announce.
        if (!((pending && elapsed > std::chrono::milliseconds(300)) || elapsed > std::chrono::seconds(1))) continue;
        last_capture = Clock::now();
        pending = false;
        std::string now = capture_vst2_state(plugin);
        if (now != baseline) {
            if (auto saved = save_state(state_path, now); !saved) return saved;
            baseline = std::move(now);
        }
    }
    const std::string last = capture_vst2_state(plugin);
    // Catches changes made since the last capture, and creates the file even when nothing was
    // changed.
    if (last != baseline || !is_regular_file(state_path)) {
        if (auto saved = save_state(state_path, last); !saved) return saved;
    }
    // The editor lives inside the window, so it is closed before the window is destroyed.
    plugin.dispatch(vst2::effEditClose);
    window->reset();
    plugin.stop();
    return {};
}

}  // namespace vst_host
