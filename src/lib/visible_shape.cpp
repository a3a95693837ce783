/*
 * Keeps one process-wide operation behind a mutex and forwards each request to it.
 */
#include "lib/visible_shape.h"

#include <mutex>

namespace lib {
namespace {

std::mutex g_lock;
VisibleShape g_shape;

}  // namespace

void install_visible_shape(VisibleShape shape) {
    std::lock_guard lock(g_lock);
    g_shape = std::move(shape);
}

Status set_visible_shape(std::string_view label, const std::vector<ScreenRect>& rects) {
    VisibleShape shape;
    {
        // Copied out so the operation runs unlocked and may itself install another.
        std::lock_guard lock(g_lock);
        shape = g_shape;
    }
    return shape ? shape(label, rects) : Status{};
}

}  // namespace lib
