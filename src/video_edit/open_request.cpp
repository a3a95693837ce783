/*
 * A mutex guards one pending key; taking it swaps in an empty optional under the lock, so two
 * takers never share a key.
 */
#include "video_edit/open_request.h"

#include <mutex>

namespace video_edit {
namespace {

std::mutex g_lock;
std::optional<std::string> g_key;

}  // namespace

void set_open_request(std::string key) {
    std::lock_guard lock(g_lock);
    g_key = std::move(key);
}

std::optional<std::string> take_open_request() {
    std::lock_guard lock(g_lock);
    std::optional<std::string> out;
    out.swap(g_key);
    return out;
}

}  // namespace video_edit
