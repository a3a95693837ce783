/*
 * Admits one request at a time by an atomic flag and keeps a separate record, under a mutex, of
 * what the holder is doing. A request begins with begin_request, reports through update_progress,
 * and ends with finish_request followed by end_request, or with end_request alone. Cancelling only
 * raises the flag shared through the guard; the slot stays taken until its holder gives it back.
 */
#include "llm_run/request_slot.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "llm/wait_clock.h"

namespace llm_run {
namespace {

std::atomic<bool> g_busy{false};
std::mutex g_lock;
std::optional<ActiveAiRequest> g_record;

// No record counts as stopping, because finish_request empties it while the slot is still taken.
bool stopping() {
    std::lock_guard lock(g_lock);
    return !g_record || g_record->cancel->load();
}

}  // namespace

lib::Result<RequestGuard> begin_request(const std::string& key, const std::string& kind, std::uint64_t gen) {
    auto& clock = llm::wait_clock();
    bool taken = !g_busy.exchange(true);
    const auto deadline = clock.now() + std::chrono::milliseconds(2500);
    while (!taken) {
        // A holder that nobody has cancelled causes a refusal at once; only a stopping one is
        // worth polling every 100 ms until the deadline.
        if (clock.now() >= deadline || !stopping()) return lib::fail(stopping() ? kSlotStopping : kSlotBusy);
        clock.sleep_for(std::chrono::milliseconds(100));
        taken = !g_busy.exchange(true);
    }
    RequestGuard guard{std::make_shared<std::atomic<bool>>(false), gen};
    std::lock_guard lock(g_lock);
    g_record = ActiveAiRequest{key, kind, "start", "", guard.cancel, gen, 0};
    return guard;
}

void finish_request() {
    std::lock_guard lock(g_lock);
    g_record.reset();
}

void end_request() {
    finish_request();
    // Released after the record is emptied; in the other order the reset could wipe the record of
    // the next holder.
    g_busy.store(false);
}

void update_progress(const std::string& phase, double pct, const std::string& note) {
    std::lock_guard lock(g_lock);
    if (!g_record) return;
    g_record->phase = phase;
    g_record->pct = pct;
    g_record->note = note;
}

std::string running_kind() {
    std::lock_guard lock(g_lock);
    return g_record ? g_record->kind : "summary";
}

nlohmann::json status() {
    std::lock_guard lock(g_lock);
    if (!g_record) return {{"gen", 0}, {"running", false}};
    return {{"running", true},
            {"key", g_record->key},
            {"kind", g_record->kind},
            {"gen", g_record->gen},
            {"phase", g_record->phase},
            {"pct", std::isfinite(g_record->pct) ? nlohmann::json(g_record->pct) : nlohmann::json()},
            {"note", g_record->note}};
}

void cancel_running() {
    std::lock_guard lock(g_lock);
    if (g_record) g_record->cancel->store(true);
}

}  // namespace llm_run
