/*
 * Records the microphone and the computer's sound side by side and hands both takes to
 * live_filters to be written. Each source fills its own Take from the capture callback while the
 * calling thread sleeps; then the captures are stopped and the samples written under that Take's
 * lock. One source that does not open is tolerated, two are an error.
 */
#include "video_edit/filter_test.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "audio_in/capture.h"
#include "live_filters/listen.h"
#include "storage/write_failure.h"

namespace video_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;

// What one source delivered, behind its own lock.
struct Take {
    std::mutex lock;
    std::vector<float> samples;
    // Declared last and so destroyed first, before the lock and the samples that the callback
    // uses.
    audio_in::Capture capture;

    // The callback keeps this pointer, so a Take has to stay at its address once opened.
    bool open(const audio_in::Source& source, std::uint16_t channels, const std::optional<std::string>& device) {
        auto started =
                audio_in::start_capture(source, {kRate, channels, false}, device, [this](std::span<const float> block) {
                    std::lock_guard guard(lock);
                    samples.insert(samples.end(), block.begin(), block.end());
                });
        if (!started) return false;
        capture = std::move(started).value();
        return true;
    }
};

// Both takes write the same two files.
std::mutex& take_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

lib::Result<nlohmann::json> record_filter_test(std::optional<std::uint64_t> asked) {
    // An absent value gives 5, while 0 becomes 1 and 60 becomes 15.
    const std::uint64_t secs = std::clamp<std::uint64_t>(asked.value_or(5), 1, 15);
    std::lock_guard one_at_a_time(take_lock());
    std::error_code ec;
    fs::create_directories(live_filters::filter_test_dir("mic").parent_path(), ec);
    if (ec) return lib::fail("Папка для проверки не создалась: " + storage::write_reason(ec));
    Take mic, sys;
    const bool mic_open = mic.open({audio_in::SourceKind::Mic}, 1, audio_in::mic_device_id());
    const bool sys_open = sys.open({audio_in::SourceKind::System}, 2, std::nullopt);
    if (!mic_open && !sys_open) return lib::fail("Не открылись ни микрофон, ни звук компьютера.");
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // A capture that crashed leaves what it gathered; that is used as it is.
    if (mic_open) (void)mic.capture.stop();
    if (sys_open) (void)sys.capture.stop();
    // Counted from the requested time, not from what arrived: 5 s give 240000 frames for both
    // sources.
    const std::uint64_t frames = secs * kRate;
    {
        // A source that did not open is written too, with no samples.
        std::lock_guard guard(mic.lock);
        if (auto w = live_filters::write_test_recording(frames, "mic", mic.samples, 1); !w) return lib::fail(w.error());
    }
    {
        std::lock_guard guard(sys.lock);
        if (auto w = live_filters::write_test_recording(frames, "sys", sys.samples, 2); !w) return lib::fail(w.error());
    }
    return nlohmann::json{{"mic", mic_open}, {"sys", sys_open}, {"secs", secs}};
}

}  // namespace video_edit
