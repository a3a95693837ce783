/*
 * Serves the editor loops with a size clamp, a stop flag driven by standard input, and a way to
 * push editor edits through the processor.
 */
#include "vst_host/host/editor_support.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/text.h"
#include "vst_host/plugin_text.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {

std::pair<int, int> clamp_editor_size(int width, int height) {
    return {std::clamp(width, 80, 8000), std::clamp(height, 60, 8000)};
}

std::shared_ptr<std::atomic<bool>> spawn_stdin_watcher() {
    // The detached thread may still be blocked in getline after the editor loop has returned, so
    // it shares ownership of the flag.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([stop] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (text::trim(lossy_utf8(line)) == "close") break;
        }
        *stop = true;
    }).detach();
    return stop;
}

bool deliver_pending_edits(Vst3Plugin& plugin) {
    const auto edits = plugin.handler->take_edits();
    if (edits.empty()) return false;
    // Edits found while the plug-in is inactive are not processed, but still count, so the caller
    // still saves.
    if (plugin.active) {
        std::vector<float> in(32, 0.0f), out_l(32), out_r(32);
        (void)vst3_process_block(plugin, in, in, out_l, out_r, 32, edits, false);
    }
    return true;
}

}  // namespace vst_host
