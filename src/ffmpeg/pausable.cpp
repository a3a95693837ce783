/*
 * Keeps the process ids of running children in two lists under one mutex. A compression stands in
 * both lists and a preview only in the first, so unregistering clears the id from both without
 * being told its kind. Suspending does not consult the lists: it signals whatever id it is given.
 */
#include "ffmpeg/pausable.h"

#include <algorithm>
#include <mutex>

#include "platform/process_signal.h"

namespace ffmpeg {
namespace {

std::mutex g_lock;
std::vector<std::uint32_t> g_pids;
std::vector<std::uint32_t> g_compressions;

}  // namespace

void register_pausable(std::uint32_t pid, Pausable kind) {
    std::lock_guard lock(g_lock);
    g_pids.push_back(pid);
    if (kind == Pausable::Compression) g_compressions.push_back(pid);
}

void unregister_pausable(std::uint32_t pid) {
    std::lock_guard lock(g_lock);
    std::erase(g_pids, pid);
    std::erase(g_compressions, pid);
}

std::vector<std::uint32_t> pausable_snapshot() {
    // The caller gets a copy, so it can walk the ids without holding the lock.
    std::lock_guard lock(g_lock);
    return g_pids;
}

std::size_t pausable_count() { return pausable_snapshot().size(); }

std::size_t compression_count() {
    std::lock_guard lock(g_lock);
    return g_compressions.size();
}

lib::Status suspend_process(std::uint32_t pid, bool suspend) {
    return suspend ? platform::stop_process(pid) : platform::continue_process(pid);
}

}  // namespace ffmpeg
