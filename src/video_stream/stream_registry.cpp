/*
 * Keeps one process-wide list in order of registration behind a mutex; lookups hand out shared
 * pointers, so a caller can go on using an entry after it has been dropped or replaced.
 */
#include "video_stream/stream_registry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace video_stream {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::pair<std::string, std::shared_ptr<const StreamInfo>>> entries;  // oldest first
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<const StreamInfo> find_stream(std::string_view id) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    const auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == id; });
    return it == r.entries.end() ? nullptr : it->second;
}

void register_stream(std::string id, std::shared_ptr<const StreamInfo> info) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    // Erasing first moves a repeated id to the newest end and keeps ids unique.
    std::erase_if(r.entries, [&](const auto& e) { return e.first == id; });
    r.entries.emplace_back(std::move(id), std::move(info));
    // With nine entries, end minus 8 is one past the front, so just the oldest goes.
    if (r.entries.size() > kMaxStreams)
        r.entries.erase(r.entries.begin(), r.entries.end() - static_cast<std::ptrdiff_t>(kMaxStreams));
}

}  // namespace video_stream
