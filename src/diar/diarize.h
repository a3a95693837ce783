#pragma once
// Who spoke when in one recording: segmentation over overlapping 10-second
// windows, at most three local speakers per window, each local speaker's
// speech ("crop") embedded with both embedders, the crops clustered into
// speakers, the per-frame votes of all windows turned into turns. When the
// microphone owner's spans are known, their crops form speaker 0 without
// clustering.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diar/cluster.h"
#include "diar/models.h"
#include "lib/result.h"

namespace diar {

inline constexpr std::size_t kWindowSamples = 160000;  // 10 s
inline constexpr std::size_t kWindowStep = 80000;      // 5 s
inline constexpr std::size_t kMaxClasses = 7;
inline constexpr const char* kCancelledText = "задача отменена";

struct Segment {
    std::size_t speaker = 0;
    float start = 0.0f;
    float end = 0.0f;
    bool operator==(const Segment&) const = default;
};

struct Diarization {
    std::optional<std::size_t> me;  // 0 when the microphone owner was found
    std::vector<Segment> segments;  // by start, stable
    std::vector<Vector> centroids;  // 3D-Speaker vector per speaker, in speaker order
};

// Why a run ended without a result: cancelled (told apart by kind, never by
// text) or a failure with the runtime's message.
struct Error {
    enum class Kind { Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string message;

    static Error cancelled() { return {Kind::Cancelled, kCancelledText}; }
    static Error failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool is_cancelled() const { return kind == Kind::Cancelled; }
};

// One local speaker of one window with enough speech.
struct Crop {
    std::size_t window = 0;
    std::size_t local = 0;  // 0, 1 or 2
    float active_seconds = 0.0f;
};

// Activities of one window: frames x 3 values (0 or 1), row after row.
struct WindowActivity {
    std::size_t start = 0;  // samples
    std::vector<float> activity;
};

// Window starts in samples for a recording of n samples.
std::vector<std::size_t> window_starts(std::size_t n);

// Owner spans cleaned up: unusable pairs dropped, negative starts raised to 0,
// sorted by start, spans closer than 0.3 s joined.
std::vector<Span> join_owner_spans(std::span<const Span> spans);

// Whether a crop is the microphone owner's: at least one active frame and at
// least 60 % of its active frames (by frame centre) inside the joined spans.
bool owner_crop(const WindowActivity& window, std::size_t local, std::size_t frames, std::span<const Span> spans);

// Positions among m owner crops that make the owner's voice: all of them up to
// 24, else 24 spread evenly.
std::vector<std::size_t> owner_picks(std::size_t m);

// Crop labels: others get their cluster label (+1 when the owner is known),
// owner crops 0, the rest -1.
std::vector<Label> label_crops(std::size_t crop_count, std::span<const std::size_t> other_crops,
                               std::span<const Label> other_labels, std::span<const std::size_t> owner_crops);

// Speaker turns from the per-frame votes of all windows: F frames per window,
// crops with their labels, n samples in the recording.
std::vector<Segment> vote_segments(std::span<const WindowActivity> windows, std::size_t frames_per_window,
                                   std::span<const Crop> crops, std::span<const Label> labels, std::size_t n);

// The whole run on the record's sessions with its params. The progress
// callback gets fractions up to 0.9 during the embedding.
lib::Result<Diarization, Error> diarize(Diarizer& diarizer, std::span<const float> samples,
                                        const std::atomic<bool>& cancel, const std::function<void(float)>& progress);

}  // namespace diar
