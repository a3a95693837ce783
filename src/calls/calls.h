#pragma once
// The process-wide recording state: one recording at a time, the call the
// detector sees, and what the pill shows. Each slot has its own lock; where
// they nest the order is active → detected → (pauses, note) → last_saved.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_in/track_file.h"
#include "lib/guarded.h"

namespace screenrec {
struct RegionQueue;
}  // namespace screenrec

namespace calls {

class SoundPresence;

using Instant = std::chrono::steady_clock::time_point;

// What a recording captures.
struct CaptureTarget {
    enum class Kind : std::uint32_t { Audio = 0, Screen = 1, Window = 2, Region = 3 };
    struct Region {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
    };
    Kind kind = Kind::Audio;
    std::uint32_t monitor = 0;  // Screen
    std::uint32_t pid = 0;      // Window: the window's program
    std::uint64_t window = 0;   // Window: its X window id
    Region region;              // Region

    static CaptureTarget audio() { return {}; }
};

// "audio", "screen", "window" or "region".
const char* target_name(CaptureTarget::Kind kind);

using PauseInterval = audio_in::PauseInterval;

struct RecordingNote {
    std::string kind;
    std::string text;
};

template <class T>
using Guarded = lib::Guarded<T>;

// The log's word for a recording, "созвон" or "запись экрана"; a line about
// it begins with the word and a colon.
inline std::string recording_word(bool is_call) { return is_call ? "созвон" : "запись экрана"; }
inline std::string log_prefix(bool is_call) { return recording_word(is_call) + ": "; }

// The running recording; the shared cells are the same ones the recording thread holds.
struct ActiveRecording {
    std::string app;
    std::string exe;
    std::filesystem::path path;  // the main audio file; its text is the history key
    CaptureTarget target;
    Instant started;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> video_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> audio_fallback = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::optional<RecordingNote>>> note =
            std::make_shared<Guarded<std::optional<RecordingNote>>>();
    std::shared_ptr<Guarded<std::vector<PauseInterval>>> pauses =
            std::make_shared<Guarded<std::vector<PauseInterval>>>();
    bool is_call = false;
    bool mic_on = true;
    // A region recording's moves, filled by the region frame, taken by the capture loop.
    std::shared_ptr<screenrec::RegionQueue> region_moves;
    // What of its sound is gone, as its captures tell it.
    std::shared_ptr<SoundPresence> sound;
};

// The last finished recording, as the pill shows it for a minute.
struct SavedCallNotice {
    enum class Video : std::uint8_t { Failed = 0, Made = 1, None = 2 };
    std::string app;
    Instant saved_at;
    std::uint64_t minutes = 0;
    std::uint64_t lines = 0;
    bool call = false;
    Video video = Video::None;
    std::uint64_t seconds = 0;  // whole seconds: a short recording is not "1 мин"
    // Whole seconds of picture a video recording kept, which can be far less than its sound.
    std::optional<std::uint64_t> picture_seconds = std::nullopt;
    // The picture fell short of the sound by more than a second, measured
    // before either was rounded: rounded, a gap of almost two seconds looked
    // like one.
    bool picture_short = false;
};

struct Calls {
    std::mutex dismissed_app_lock;
    std::optional<std::string> dismissed_app;  // the detected program the user answered "Не писать"

    std::mutex asked_app_lock;
    std::optional<std::string> asked_app;  // the program the call prompt was last shown for

    // A session's end: a recording stopped from now on only closes its files
    // and leaves its entry in progress, for the next start to finish.
    std::atomic<bool> leaving{false};

    std::mutex finishing_lock;
    std::shared_ptr<std::atomic<bool>> finishing;  // the latest recording thread's "finished" flag
    bool finishing_is_call = true;                 // whether that recording is a call (for the log's word)
    std::filesystem::path finishing_path;          // that recording's file
    // Raised once that recording's work files are whole and the phrases heard
    // kept beside them: what its finish still has to do a next start can do.
    std::shared_ptr<std::atomic<bool>> finishing_files_closed;
    bool finishing_cleans_mic = false;  // its finish passes the microphone through the noise filter

    std::mutex active_lock;
    std::optional<ActiveRecording> active;
    // A start between its slot check and its registration holds the slot
    // with the stop flag of the recording it is making.
    std::shared_ptr<std::atomic<bool>> starting;

    std::mutex detected_lock;
    std::optional<std::pair<std::string, std::string>> detected;  // executable, display name

    std::mutex last_saved_lock;
    std::optional<SavedCallNotice> last_saved;

    // True when a recording is active or its slot is being changed right now; never waits.
    bool is_recording();
    // Whether the active recording is a call; a slot being changed right now counts as one.
    bool recording_is_call();
    // True while a recording is active or its session is still writing files; never waits on a recording.
    bool recording_or_saving();
    // A copy of the call the detector sees (executable, display name).
    std::optional<std::pair<std::string, std::string>> current_status();
    void set_current(std::optional<SavedCallNotice> notice);
};

}  // namespace calls
