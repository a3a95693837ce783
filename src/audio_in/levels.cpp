/*
 * Runs two level meters that differ in who sends the event. For the microphone, the capture's own
 * callback keeps the peak in a shared state and emits it when 100 ms have passed. For the
 * computer's sound, the callback only raises an atomic cell, and a separate thread drains that
 * cell on a timer. A start first stops what is running, opens its capture without holding the
 * slot's lock, then swaps the result into the slot.
 */
#include "audio_in/levels.h"

#include <bit>
#include <cmath>
#include <system_error>
#include <thread>

#include "events/events.h"
#include "lib/threads.h"

namespace levels {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kEmitEvery = 100ms;
const audio_in::CaptureFormat kMeterFormat{16000, 1, false};

// JSON has no infinity, so a peak that is not finite goes out as null; chunk_peak skips NaN but
// lets infinity through.
nlohmann::json level_payload(float level) {
    return {{"level", std::isfinite(level) ? nlohmann::json(static_cast<double>(level)) : nlohmann::json(nullptr)}};
}

// Runs detached, so its own shared pointers keep the flag and the cell alive. The flag is read
// only before the sleep, so one more event can follow a stop.
void sys_level_emitter(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint32_t>> cell) {
    while (!stop->load()) {
        std::this_thread::sleep_for(kEmitEvery);
        // Reading and zeroing in one exchange loses no peak folded in between. Zero bits are 0.0f,
        // so an interval without sound still reports 0.
        events::emit("sys:level", level_payload(std::bit_cast<float>(cell->exchange(0))));
    }
}

}  // namespace

MicMonitorSlot& mic_monitor_slot() {
    static MicMonitorSlot slot;
    return slot;
}

SysMonitorSlot& sys_monitor_slot() {
    static SysMonitorSlot slot;
    return slot;
}

float chunk_peak(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float s : samples)
        if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
    return peak;
}

void mic_level_sink(MicLevelState& state, std::span<const float> chunk) {
    const float peak = chunk_peak(chunk);
    std::lock_guard lock(state.lock);
    // The peak survives the early return below: 0.2, 0.7 and 0.4 within one interval are emitted
    // as 0.7.
    state.held = std::max(state.held, peak);
    const auto now = Clock::now();
    if (now < state.last_emission || now - state.last_emission < kEmitEvery) return;
    events::emit("mic:level", level_payload(state.held));
    state.held = 0.0f;
    state.last_emission = Clock::now();
}

void sys_level_sink(std::atomic<std::uint32_t>& cell, std::span<const float> chunk) {
    // Floats that are not negative sort like their bits read as unsigned integers (0.5f is
    // 0x3F000000, 1.0f is 0x3F800000), so the integer comparison below finds the larger peak.
    const auto bits = std::bit_cast<std::uint32_t>(chunk_peak(chunk));
    auto seen = cell.load();
    // A failed exchange reloads `seen`, so the loop ends as soon as another value at least as high
    // is in the cell.
    while (bits > seen && !cell.compare_exchange_weak(seen, bits)) {
    }
}

lib::Status start_mic_monitor() {
    stop_mic_monitor();
    auto state = std::make_shared<MicLevelState>();
    state->last_emission = Clock::now();
    auto capture = audio_in::start_capture({audio_in::SourceKind::Mic}, kMeterFormat, std::nullopt,
                                           [state](std::span<const float> chunk) { mic_level_sink(*state, chunk); });
    if (!capture) return lib::fail(capture.error());
    auto& slot = mic_monitor_slot();
    // Declared outside the locked block so that a capture put there by a concurrent start is
    // destroyed after the lock is released.
    std::optional<audio_in::Capture> replaced;
    {
        std::lock_guard lock(slot.lock);
        replaced = std::move(slot.capture);
        slot.capture = std::move(capture).value();
    }
    return {};
}

lib::Status start_sys_monitor() {
    stop_sys_monitor();
    auto cell = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto capture = audio_in::start_capture({audio_in::SourceKind::System}, kMeterFormat, std::nullopt,
                                           [cell](std::span<const float> chunk) { sys_level_sink(*cell, chunk); });
    if (!capture) return lib::fail(capture.error());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        lib::spawn_thread("vl-sys-level", [stop, cell] { sys_level_emitter(stop, cell); }).detach();
    } catch (const std::system_error& e) {
        return lib::fail(std::string(e.what()));
    }
    auto& slot = sys_monitor_slot();
    std::optional<std::pair<audio_in::Capture, std::shared_ptr<std::atomic<bool>>>> replaced;
    {
        std::lock_guard lock(slot.lock);
        replaced = std::move(slot.running);
        slot.running.emplace(std::move(capture).value(), stop);
    }
    // Dropping the capture would not end its detached emitter; only this flag does.
    if (replaced) replaced->second->store(true);
    return {};
}

void stop_mic_monitor() {
    auto& slot = mic_monitor_slot();
    std::lock_guard lock(slot.lock);
    auto capture = std::move(slot.capture);
    // Moving from an optional leaves it engaged, so the slot has to be emptied explicitly.
    slot.capture.reset();
    // A capture thread that crashed reports an error; stopping goes on regardless.
    if (capture) (void)capture->stop();
}

void stop_sys_monitor() {
    auto& slot = sys_monitor_slot();
    std::lock_guard lock(slot.lock);
    auto running = std::move(slot.running);
    slot.running.reset();
    if (!running) return;
    running->second->store(true);
    (void)running->first.stop();
}

}  // namespace levels
