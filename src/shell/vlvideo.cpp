#include "shell/vlvideo.h"

#include <mutex>

namespace shell {
namespace {

std::mutex g_lock;
VideoHandler g_handler;

}  // namespace

void set_vlvideo_handler(VideoHandler handler) {
    std::lock_guard lock(g_lock);
    g_handler = std::move(handler);
}

VideoHandler vlvideo_handler() {
    std::lock_guard lock(g_lock);
    return g_handler;
}

}  // namespace shell
