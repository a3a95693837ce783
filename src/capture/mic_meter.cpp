/*
 * Lists and stores microphones and runs the level meter, whose capture opens on a background
 * thread. Starting first stops the old meter, then hands the current generation to a starter
 * thread, which keeps its capture only if that number still holds once the capture is open. The
 * running capture sits in one slot guarded by a mutex, and whoever takes it out stops it. From
 * then on the audio blocks reach the panel as level events.
 */
#include "capture/mic_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "audio_in/capture.h"
#include "audio_in/levels.h"
#include "capture/panel.h"
#include "capture/recording_prefs.h"
#include "config/config.h"
#include "events/events.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/sound_sources.h"

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const audio_in::CaptureFormat kMeterFormat{16000, 1, false};
constexpr auto kEmitEvery = 100ms;

// Moved on by each stop, and so by each start as well; a starter holding an older number knows it
// is no longer wanted.
std::atomic<std::uint64_t> METER_GENERATION{0};

struct MeterSlot {
    std::mutex lock;
    std::optional<audio_in::Capture> capture;
    int starting = 0;  // starters still opening their capture
    std::condition_variable started;
};

MeterSlot& METER_SLOT() {
    static MeterSlot slot;
    return slot;
}

// The meter's own state, on its capture thread only.
struct MeterState {
    HeldPeak peak;
    Clock::time_point last_event;
};

void meter_block(MeterState& state, std::span<const float> block) {
    // Done before the time check, so a loud block between two events still counts in the next one,
    // lowered by the decay.
    state.peak.add_block(block);
    const auto now = Clock::now();
    if (now >= state.last_event && now - state.last_event < kEmitEvery) return;
    state.last_event = now;
    events::emit_to(kPanelLabel, "capture:mic_level", {{"level", state.peak.shown()}});
}

void mic_meter_starter(std::uint64_t generation) {
    // Shared with the callback, which outlives this function when the capture is kept.
    auto state = std::make_shared<MeterState>();
    state->last_event = Clock::now();
    auto capture = audio_in::start_capture({audio_in::SourceKind::Mic}, kMeterFormat, std::nullopt,
                                           [state](std::span<const float> block) { meter_block(*state, block); });
    if (!capture) {
        logs::warn("панель захвата: уровень микрофона не открылся: " + capture.error());
        return;
    }
    std::optional<audio_in::Capture> late;
    auto& slot = METER_SLOT();
    {
        std::lock_guard lock(slot.lock);
        // Checked under the lock, while stop_mic_meter moves the generation before taking that
        // lock. So either the new number is seen here, or the capture is already in the slot when
        // the stop looks there.
        if (METER_GENERATION.load() == generation) {
            // Two overlapping starts can read the same generation; the later starter then replaces
            // the earlier one's capture.
            if (slot.capture) (void)slot.capture->stop();
            slot.capture = std::move(capture).value();
        } else {
            // Stopped or restarted while this one was opening.
            late = std::move(capture).value();
        }
    }
    // Stopped after the lock is released, so that other users of the slot need not wait for it.
    if (late) (void)late->stop();
}

// Counts a starter in flight for as long as it lives.
struct StarterMark {
    // Runs on the thread that calls start_mic_meter, before the starter thread exists, so a waiter
    // cannot miss a starter that has yet to run.
    StarterMark() {
        std::lock_guard lock(METER_SLOT().lock);
        ++METER_SLOT().starting;
    }
    ~StarterMark() {
        auto& slot = METER_SLOT();
        std::lock_guard lock(slot.lock);
        if (--slot.starting == 0) slot.started.notify_all();
    }
    // A copy would count down in its destructor without having counted up.
    StarterMark(const StarterMark&) = delete;
    StarterMark& operator=(const StarterMark&) = delete;
};

}  // namespace

std::vector<MicDevice> default_first(std::vector<MicDevice> devices) {
    // The sort is stable and compares only the default flag, so the other devices keep their
    // order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const MicDevice& a, const MicDevice& b) { return a.is_default && !b.is_default; });
    return devices;
}

lib::Result<std::vector<MicDevice>> list_microphones() {
    auto sources = platform::list_microphone_sources();
    if (!sources) return lib::fail(sources.error());
    std::vector<MicDevice> devices;
    for (auto& source : *sources)
        devices.push_back({source.id, source.name.empty() ? "Микрофон" : source.name, source.is_default});
    return default_first(std::move(devices));
}

lib::Result<nlohmann::json> mic_devices_json() {
    auto devices = list_microphones();
    if (!devices) return lib::fail(devices.error());
    auto listed = nlohmann::json::array();
    for (const auto& device : *devices)
        listed.push_back({{"id", device.id}, {"name", device.name}, {"default", device.is_default}});
    return nlohmann::json{{"devices", std::move(listed)}, {"picked", audio_in::mic_device_id().value_or("")}};
}

lib::Status choose_microphone(lib::App& app, const std::string& id) {
    // The empty id skips the listing, so going back to the default works even when the microphones
    // cannot be listed.
    if (!id.empty()) {
        auto devices = list_microphones();
        if (!devices) return lib::fail(devices.error());
        if (std::none_of(devices->begin(), devices->end(), [&](const MicDevice& d) { return d.id == id; }))
            return lib::fail("такого микрофона нет");
    }
    if (auto stored = config::update(
                [&](config::Config& settings) { config::set_path(settings, "audio.mic_device_id", id); });
        !stored)
        return stored;
    // Comes after the store, since the meter is started from the saved settings.
    if (panel_visible(app)) start_mic_meter(app);
    return {};
}

float HeldPeak::add_block(std::span<const float> block) {
    // A louder block raises the level at once, and a quieter one lets it fall by a quarter: 0.8
    // followed by silence gives 0.6, then 0.45.
    level_ = std::max(level_ * 0.75f, levels::chunk_peak(block));
    return level_;
}

nlohmann::json HeldPeak::shown() const {
    // 0.756 becomes 75.6, then 76, then 0.76. JSON has no NaN or infinity, hence the null.
    const float v = std::round(level_ * 100.0f) / 100.0f;
    return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json(nullptr);
}

void start_mic_meter(lib::App&) {
    stop_mic_meter();
    if (!recording_prefs(config::load()).mic) return;
    // Read after the stop above has moved the number, so only a later stop or start makes it
    // stale.
    const auto generation = METER_GENERATION.load();
    // Creating a thread can throw; the panel then works without a meter, and the mark's destructor
    // takes the starter off the count.
    try {
        auto mark = std::make_shared<StarterMark>();
        lib::spawn_thread("", [generation, mark] { mic_meter_starter(generation); }).detach();
    } catch (const std::system_error& e) {
        logs::warn(std::string("панель захвата: уровень микрофона не открылся: ") + e.what());
    }
}

void stop_mic_meter() {
    ++METER_GENERATION;
    std::optional<audio_in::Capture> running;
    {
        auto& slot = METER_SLOT();
        std::lock_guard lock(slot.lock);
        running = std::move(slot.capture);
        // A moved-from optional still holds a value, so without the reset the next stop would act
        // on an emptied capture.
        slot.capture.reset();
    }
    if (running) (void)running->stop();
}

void wait_mic_meter_starters_for_tests() {
    auto& slot = METER_SLOT();
    std::unique_lock lock(slot.lock);
    // The predicate makes this return at once when nothing is opening and ignores spurious
    // wakeups.
    slot.started.wait(lock, [&] { return slot.starting == 0; });
}

}  // namespace capture
