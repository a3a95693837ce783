/*
 * Opens a VST3 plug-in's editor view in a host window and keeps its state file current until the
 * window closes or the stop flag is set. The outer function loads the module, creates the plug-in,
 * applies saved state and sets up processing; the inner one builds the view, frame and window and
 * runs the loop. Each pass serves the plug-in's run loop, forwards user resizing, delivers edits
 * to the processor and saves at a limited rate. Teardown goes in the reverse direction, with the
 * module released last.
 */
#include <chrono>

#include "platform/plugin_window.h"
#include "vst_host/host/editor.h"
#include "vst_host/host/editor_support.h"
#include "vst_host/host/protocol.h"
#include "vst_host/host/state_files.h"
#include "vst_host/vst3/run_loop.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

using namespace vst3;
using Clock = std::chrono::steady_clock;
constexpr char kPlatformType[] = "X11EmbedWindowID";

// The part of the run that needs a ready plug-in: view, window, loop.
lib::Status run_editor(Vst3Plugin& plugin, const std::filesystem::path& state_path, const std::string& title) {
    if (!plugin.controller) return lib::fail("У плагина нет настроек — его окно не открыть.");
    Ref<IEditController> controller = plugin.controller;
    Ref<IPlugView> view(controller->createView("editor"));
    if (!view) return lib::fail("У плагина нет своего окна.");
    if (view->isPlatformTypeSupported(kPlatformType) != kResultOk) {
        return lib::fail("Окно плагина не открывается на этой системе.");
    }
    // The defaults stay in place if the view doesn't fill in a size, as the result of the call
    // isn't checked.
    ViewRect rect{0, 0, kDefaultWidth, kDefaultHeight};
    view->getSize(&rect);
    const auto size = clamp_editor_size(rect.right - rect.left, rect.bottom - rect.top);
    const bool resizable = view->canResize() == kResultOk;
    auto created = platform::PluginWindow::create(title, size.first, size.second, resizable);
    if (!created) return lib::fail("Окно плагина не создалось: " + created.error());
    platform::PluginWindow& window = **created;
    Ref<RunLoop> run_loop(new RunLoop);
    // The callback holds a reference to the window, so the frame must be taken from the view
    // before the window is destroyed.
    Ref<IPlugFrame> frame(new PlugFrame([&window](int w, int h) { window.set_client_size(w, h); }, run_loop.get()));
    if (auto scale = query<IPlugViewContentScaleSupport>(view.get(), kPlugViewContentScaleSupportIid)) {
        // 96 dpi is scale 1, so a 144 dpi window gives 1.5.
        scale->setContentScaleFactor(static_cast<float>(window.dpi() / 96.0));
    }
    view->setFrame(frame.get());
    if (view->attached(reinterpret_cast<void*>(window.handle()), kPlatformType) != kResultOk) {
        return lib::fail("Плагин не показал своё окно.");
    }
    // An editor knows its size for sure once it is attached at its scale;
    // a request it made before the frame was set reached nobody.
    ViewRect attached_rect{0, 0, size.first, size.second};
    if (view->getSize(&attached_rect) == kResultOk) {
        const auto now =
                clamp_editor_size(attached_rect.right - attached_rect.left, attached_rect.bottom - attached_rect.top);
        if (now != size) window.set_client_size(now.first, now.second);
    }
    window.show();
    print_line("vl-ready");
    const auto stop = spawn_stdin_watcher();
    auto last_save = Clock::now();
    bool save_pending = false;
    for (;;) {
        // The run loop decides how long to wait and which descriptors to watch, so the plug-in's
        // own events can wake the pass.
        const auto ready = window.pump(run_loop->wait_ms(kEditorPassMs), run_loop->watched_fds());
        run_loop->serve(ready);
        if (window.close_requested() || *stop) break;
        // The size is taken even for a fixed-size view, where it is then ignored.
        if (const auto user = window.take_user_size(); user && resizable) {
            ViewRect asked{0, 0, user->first, user->second};
            // The view may adjust the rectangle here, and the adjusted one is what it is then
            // given.
            view->checkSizeConstraint(&asked);
            view->onSize(&asked);
        }
        // Both calls are made before the test, so that an edit doesn't leave the changed mark
        // unread.
        const bool edits = deliver_pending_edits(plugin);
        const bool changed = plugin.handler->take_changed();
        if (!edits && !changed && !save_pending) continue;
        // At most one save per 300 ms. With the last save at 0 ms, an edit at 100 ms only sets
        // save_pending, and the first pass after 300 ms saves it even if nothing new has happened.
        if (Clock::now() - last_save > std::chrono::milliseconds(300)) {
            if (auto saved = save_vst3_state(state_path, plugin); !saved) return saved;
            last_save = Clock::now();
            save_pending = false;
        } else {
            save_pending = true;
        }
    }
    // The loop breaks before delivering the last pass's edits, so they must reach the processor
    // before the final save.
    deliver_pending_edits(plugin);
    if (auto saved = save_vst3_state(state_path, plugin); !saved) return saved;
    // The view lets go of its parent window and its frame first, then the view and the window are
    // destroyed, and the plug-in is stopped last.
    view->removed();
    view->setFrame(nullptr);
    view.reset();
    created->reset();
    plugin.stop();
    return {};
}

}  // namespace

lib::Status vst3_edit_run(const std::string& path, const std::string& class_id, const std::string& state_path,
                          const std::string& title) {
    auto module = load_vst3_module(path);
    if (!module) return lib::fail(module.error());
    // The lambda's scope destroys the plug-in on every return path before the module is released;
    // its code lives in that module and must not be unloaded earlier.
    lib::Status outcome = [&]() -> lib::Status {
        auto plugin = create_vst3_plugin(module->factory.get(), module->host.get(), class_id);
        if (!plugin) return lib::fail(plugin.error());
        auto state = read_state_file(std::filesystem::path(state_path));
        if (!state) return lib::fail(state.error());
        if (*state) {
            if (auto applied = apply_vst3_state(**plugin, **state); !applied) return applied;
        }
        if (auto ready = setup_vst3(**plugin, false); !ready) return ready;
        return run_editor(**plugin, state_path, title);
    }();
    release_vst3_module(*module);
    return outcome;
}

}  // namespace vst_host
