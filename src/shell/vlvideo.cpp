#include "shell/vlvideo.h"

#include <mutex>

namespace shell {
namespace {

// Function-local, so that a handler installed while other files' statics are
// built is not reset by this file's own.
struct InstalledHandler {
    std::mutex lock;
    VideoHandler handler;
};
InstalledHandler& handler_slot() {
    static InstalledHandler slot;
    return slot;
}

}  // namespace

void set_vlvideo_handler(VideoHandler handler) {
    auto& slot = handler_slot();
    std::lock_guard lock(slot.lock);
    slot.handler = std::move(handler);
}

VideoHandler vlvideo_handler() {
    auto& slot = handler_slot();
    std::lock_guard lock(slot.lock);
    return slot.handler;
}

}  // namespace shell
