#pragma once
// What both editor loops share: the standard-input watcher that ends them,
// size limits and the delivery of the editor's edits to a VST 3 processor.
#include <atomic>
#include <memory>
#include <utility>

namespace vst_host {

class Vst3Plugin;

inline constexpr int kDefaultWidth = 600;
inline constexpr int kDefaultHeight = 400;
inline constexpr int kEditorPassMs = 30;

// Width clamped to 80..8000, height to 60..8000.
std::pair<int, int> clamp_editor_size(int width, int height);

// Reads standard input on its own thread; the flag is set at "close", at the
// end of the input or on a read error.
std::shared_ptr<std::atomic<bool>> spawn_stdin_watcher();

// Sends the edits the controller reported to the processor in one silent
// 32-frame block; whether there were any.
bool deliver_pending_edits(Vst3Plugin& plugin);

}  // namespace vst_host
