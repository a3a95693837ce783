/*
 * Turns 16 kHz samples into speaker turns plus one voice centroid per speaker. The recording is
 * cut into windows, a segmentation model marks up to three local speakers per frame, and each
 * window-and-local-speaker pair with enough activity becomes a crop. Crops that fall mostly inside
 * the microphone owner's spans skip clustering and take label 0; the others are grouped by their
 * embeddings. The labelled crops then vote on a common frame grid, where overlapping windows
 * settle who speaks when. Crop indices tie the stages together, so the order of the crop,
 * embedding and label lists must be kept from step to step.
 */
#include "diar/diarize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "logs/log.h"

namespace diar {
namespace {

constexpr std::size_t kRunWindows = 8;
constexpr std::size_t kRunCrops = 8;
constexpr std::size_t kLocalSpeakers = 3;
constexpr float kSampleRate = 16000.0f;
constexpr float kWindowSeconds = 10.0f;
constexpr float kMinCropSeconds = 0.25f;
// Seconds of silence between two owner spans that still count as one span; a gap of exactly this
// length joins too, float rounding aside.
constexpr float kOwnerJoinGap = 0.3f;
constexpr float kOwnerShare = 0.6f;
// Caps how many owner crops are embedded. The remaining owner crops still get the owner's label
// and still vote; they just don't feed the owner's centroid.
constexpr std::size_t kMaxOwnerPicks = 24;
constexpr float kEmbeddingProgress = 0.9f;
// Compared with a strict "greater than", so a frame seen by two windows and claimed by only one of
// them (1 / 2 = 0.5) is not speech for that speaker.
constexpr float kVoteShare = 0.5f;
constexpr float kTurnJoinGap = 0.5f;
constexpr float kShortestTurn = 0.3f;
// Only printed in the log line as a reference value. The folding of speakers is steered by
// ClusterParams, so changing this number alone changes no result.
constexpr float kDuplicateSimilarity = 0.55f;

// Local speakers of each powerset class.
constexpr bool kClassSpeakers[kMaxClasses][kLocalSpeakers] = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
        {true, true, false},   {true, false, true},  {false, true, true},
};

// Relaxed order is enough because the flag carries nothing but the request to stop; no other data
// is published through it.
bool raised(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// Truncating, saturating at 0 (NaN too).
std::size_t to_samples(float v) {
    // Written as a negated comparison so that NaN, which fails every ordering test, lands here
    // with zero and the negatives.
    if (!(v > 0.0f)) return 0;
    // Converting a float beyond the integer's range is undefined behaviour, so values close to
    // 2^64 are caught before the cast.
    if (v >= 1.8e19f) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(v);
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::string fixed(float v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    return buf;
}

// The segmentation of every window: frames x 3 activities each.
struct Segmentation {
    std::vector<WindowActivity> windows;
    // Frames per window, the same for all windows, which is why one value is kept here and a batch
    // with a different count is refused.
    std::size_t frames = 0;
};

// Runs the model on batches of up to 8 windows and reduces its class scores to 0/1 activities.
// Results are appended in the order of `starts`. Cancellation is looked at before and after each
// run, since a run in progress is not interrupted from here.
lib::Result<Segmentation, Error> segment(const asr::Session& session, std::span<const float> samples,
                                         const std::vector<std::size_t>& starts, const std::atomic<bool>& cancel) {
    Segmentation out;
    const std::size_t n = samples.size();
    if (session.outputs().empty()) return lib::fail(Error::failed("Модель сегментации не объявляет выходов"));
    const std::string output = session.outputs().front().name;
    std::vector<float> buffer;
    for (std::size_t first = 0; first < starts.size(); first += kRunWindows) {
        if (raised(cancel)) return lib::fail(Error::cancelled());
        const std::size_t count = std::min(kRunWindows, starts.size() - first);
        // Refilled with zeros for each batch: a window reaching past the end of the recording is
        // padded with silence instead of keeping samples of the previous batch.
        buffer.assign(count * kWindowSamples, 0.0f);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t s = starts[first + k];
            const std::size_t e = std::min(n, s + kWindowSamples);
            // A recording without samples still gets one window at 0; the test then skips the copy
            // and the window stays silent.
            if (s < e)
                std::copy(samples.begin() + static_cast<std::ptrdiff_t>(s),
                          samples.begin() + static_cast<std::ptrdiff_t>(e),
                          buffer.begin() + static_cast<std::ptrdiff_t>(k * kWindowSamples));
        }
        auto input = asr::Value::view(std::span<const float>(buffer),
                                      {static_cast<std::int64_t>(count), 1, static_cast<std::int64_t>(kWindowSamples)});
        if (!input) return lib::fail(Error::failed(input.error()));
        auto outputs = session.run({{"x", &*input}}, {output});
        if (!outputs) return lib::fail(Error::failed(outputs.error()));
        if (raised(cancel)) return lib::fail(Error::cancelled());
        const asr::Value& value = outputs->at(0);
        auto data = value.data<float>();
        if (!data) return lib::fail(Error::failed(data.error()));
        const auto& shape = value.shape();
        // The expected shape is [windows, frames, classes]. The class limit keeps the later lookup
        // inside kClassSpeakers, and a positive frame count lets callers divide by it.
        const bool usable = shape.size() == 3 && shape[0] == static_cast<std::int64_t>(count) && shape[1] > 0 &&
                            shape[2] > 0 && shape[2] <= static_cast<std::int64_t>(kMaxClasses) &&
                            (out.frames == 0 || shape[1] == static_cast<std::int64_t>(out.frames));
        if (!usable)
            return lib::fail(Error::failed("Модель сегментации вернула выход формы " + shape_text(shape) + " вместо [" +
                                           std::to_string(count) + ", кадры, не больше 7 классов]"));
        const auto frames = static_cast<std::size_t>(shape[1]);
        const auto classes = static_cast<std::size_t>(shape[2]);
        out.frames = frames;
        for (std::size_t k = 0; k < count; ++k) {
            WindowActivity w;
            w.start = starts[first + k];
            w.activity.assign(frames * kLocalSpeakers, 0.0f);
            for (std::size_t t = 0; t < frames; ++t) {
                // Scores lie window after window, frame after frame. With 80 frames and 7 classes,
                // window 1, frame 2 starts at (1 * 80 + 2) * 7 = 574.
                const float* scores = data->data() + (k * frames + t) * classes;
                std::size_t best = 0;
                // Starting from minus infinity with a strict comparison gives ties to the lower
                // class, and NaN scores never win. A frame with nothing but NaN stays at class 0,
                // which has no speaker.
                float best_v = -std::numeric_limits<float>::infinity();
                for (std::size_t c = 0; c < classes; ++c)
                    if (scores[c] > best_v) {
                        best_v = scores[c];
                        best = c;
                    }
                // Overlapping speech is a class of its own: class 4, for example, sets local
                // speakers 0 and 1 to 1 and leaves 2 at 0.
                for (std::size_t l = 0; l < kLocalSpeakers; ++l)
                    w.activity[t * kLocalSpeakers + l] = kClassSpeakers[best][l] ? 1.0f : 0.0f;
            }
            out.windows.push_back(std::move(w));
        }
    }
    return out;
}

// The samples of a crop's active frames, run after run, in frame order.
void crop_samples(const WindowActivity& w, std::size_t local, std::size_t frames, float d,
                  std::span<const float> samples, std::vector<float>& out) {
    out.clear();
    const std::size_t n = samples.size();
    const std::size_t s = to_samples((static_cast<float>(w.start) / kSampleRate) * kSampleRate);
    std::size_t t = 0;
    while (t < frames) {
        if (!(w.activity[t * kLocalSpeakers + local] > 0.0f)) {
            ++t;
            continue;
        }
        const std::size_t a = t;
        while (t < frames && w.activity[t * kLocalSpeakers + local] > 0.0f) ++t;
        const std::size_t b = t;
        // Frame indices become sample offsets through the frame length d. With 80 frames, d is
        // 0.125 s, so active frames 8 to 15 (a = 8, b = 16) give offsets 16000 to 32000 from the
        // window start.
        const std::size_t from = s + to_samples(static_cast<float>(a) * d * kSampleRate);
        const std::size_t to = std::min(n, s + to_samples(static_cast<float>(b) * d * kSampleRate));
        // `to` is capped at the recording's length, so a run lying wholly in the padded tail has
        // from >= to and adds nothing. The iterators therefore stay within `samples`.
        if (from < to)
            out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                       samples.begin() + static_cast<std::ptrdiff_t>(to));
    }
}

}  // namespace

// Start samples of the windows, in ascending order and never empty: m is at least 1, so 0 is
// always included, even for an empty or short recording.
std::vector<std::size_t> window_starts(std::size_t n) {
    const std::size_t m = n > kWindowSamples + 1 ? n - kWindowSamples : 1;
    std::vector<std::size_t> starts;
    for (std::size_t s = 0; s < m; s += kWindowStep) starts.push_back(s);
    // When the regular steps stop short of the end, one more window is aligned to the last sample.
    // It overlaps its predecessor by more than the usual amount rather than being padded.
    if (starts.back() + kWindowSamples < n) starts.push_back(n - kWindowSamples);
    return starts;
}

// Produces what owner_crop's binary search relies on: spans sorted by start and merged where they
// overlap or nearly touch. For example 1.0–2.0 and 2.2–3.0 become 1.0–3.0, while a second span
// starting at 2.5 stays separate.
std::vector<Span> join_owner_spans(std::span<const Span> spans) {
    std::vector<Span> usable;
    for (Span s : spans) {
        // NaN and infinite bounds must go before the sort, because NaN would break the ordering
        // its comparison has to provide.
        if (!std::isfinite(s.start) || !std::isfinite(s.end) || !(s.start < s.end)) continue;
        if (s.start < 0.0f) s.start = 0.0f;
        usable.push_back(s);
    }
    std::stable_sort(usable.begin(), usable.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> joined;
    for (const Span& s : usable) {
        if (!joined.empty() && joined.back().end + kOwnerJoinGap >= s.start)
            joined.back().end = std::max(joined.back().end, s.end);
        else
            joined.push_back(s);
    }
    return joined;
}

// Decides by share of active frames, not by time overlap of the whole window: with 10 active
// frames, 6 inside the spans are enough and 5 are not. `spans` must come from join_owner_spans,
// and `local` must be below kLocalSpeakers, which is not checked here.
bool owner_crop(const WindowActivity& window, std::size_t local, std::size_t frames, std::span<const Span> spans) {
    if (spans.empty() || frames == 0 || window.activity.size() < frames * kLocalSpeakers) return false;
    const float d = kWindowSeconds / static_cast<float>(frames);
    const float start_sec = static_cast<float>(window.start) / kSampleRate;
    std::size_t active = 0, inside = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        if (!(window.activity[t * kLocalSpeakers + local] > 0.0f)) continue;
        ++active;
        // The middle of the frame, moved from window time to recording time, since the spans are
        // measured from the start of the recording.
        const float time = (static_cast<float>(t) + 0.5f) * d + start_sec;
        // The last span starting at or before the frame's time.
        auto it =
                std::upper_bound(spans.begin(), spans.end(), time, [](float v, const Span& s) { return v < s.start; });
        // No earlier span needs a look, because joined spans don't overlap. The end is exclusive:
        // a frame centred exactly on it is outside.
        if (it != spans.begin() && std::prev(it)->end > time) ++inside;
    }
    // The test for active frames comes first, so a silent local speaker is not the owner's and 0 /
    // 0 is never computed.
    return active > 0 && static_cast<float>(inside) / static_cast<float>(active) >= kOwnerShare;
}

// Returns positions within the owner list, not crop indices; diarize maps them. Up to 24 all are
// taken, beyond that 24 are spread evenly over the list: for m = 36 the step is 1.5 and the picks
// begin 0, 1, 3, 4, 6.
std::vector<std::size_t> owner_picks(std::size_t m) {
    std::vector<std::size_t> picks;
    if (m <= kMaxOwnerPicks) {
        for (std::size_t i = 0; i < m; ++i) picks.push_back(i);
        return picks;
    }
    const float step = static_cast<float>(m) / static_cast<float>(kMaxOwnerPicks);
    for (std::size_t j = 0; j < kMaxOwnerPicks; ++j)
        picks.push_back(std::min(m - 1, to_samples(static_cast<float>(j) * step)));
    return picks;
}

// Puts cluster labels back onto the full crop list; crops in neither list keep -1 and later cast
// no vote.
std::vector<Label> label_crops(std::size_t crop_count, std::span<const std::size_t> other_crops,
                               std::span<const Label> other_labels, std::span<const std::size_t> owner_crops) {
    std::vector<Label> labels(crop_count, -1);
    // With an owner present, label 0 is reserved and the clustered speakers move up by one. The
    // centroid lists in diarize get the owner inserted at the front to match.
    const Label shift = owner_crops.empty() ? 0 : 1;
    for (std::size_t i = 0; i < other_crops.size(); ++i)
        if (i < other_labels.size() && other_labels[i] >= 0 && other_crops[i] < crop_count)
            labels[other_crops[i]] = other_labels[i] + shift;
    // Written last, so the owner wins if a crop is in both lists.
    for (std::size_t c : owner_crops)
        if (c < crop_count) labels[c] = 0;
    return labels;
}

// Places windows on one frame grid for the whole recording and takes a majority per speaker and
// frame. Speakers are handled independently, so turns of different speakers may overlap. Returns
// nothing when no crop has a label or there are no frames.
std::vector<Segment> vote_segments(std::span<const WindowActivity> windows, std::size_t frames_per_window,
                                   std::span<const Crop> crops, std::span<const Label> labels, std::size_t n) {
    Label top = -1;
    for (std::size_t i = 0; i < crops.size() && i < labels.size(); ++i) top = std::max(top, labels[i]);
    if (top < 0 || frames_per_window == 0) return {};
    const auto speakers = static_cast<std::size_t>(top + 1);
    const std::size_t f = frames_per_window;
    const float d = kWindowSeconds / static_cast<float>(f);
    // The extra frame leaves room for window offsets that round up; frames past `total` are
    // dropped by the bounds tests below.
    const std::size_t total = to_samples(std::ceil((static_cast<float>(n) / kSampleRate) / d)) + 1;

    std::vector<std::size_t> offset(windows.size());
    std::vector<float> coverage(total, 0.0f);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        // Windows snap to the nearest grid frame: with d = 0.125 s, a start at sample 8000 is 0.5
        // s and becomes frame 4.
        offset[w] = to_samples(std::round((static_cast<float>(windows[w].start) / kSampleRate) / d));
        // Windows count here whether or not the speaker is active in them, so a silent window
        // lowers the share of those that heard speech.
        for (std::size_t g = offset[w]; g < std::min(total, offset[w] + f); ++g) coverage[g] += 1.0f;
    }

    // Both limits are truncated to whole frames. With d = 0.125 s the gap limit is 4 frames, so
    // pauses of up to 3 frames close, and the length limit is 2 frames, so a turn of 0.25 s
    // passes.
    const auto min_gap = to_samples(kTurnJoinGap / d);
    const auto min_len = to_samples(kShortestTurn / d);
    std::vector<Segment> turns;
    std::vector<float> score(total);
    for (std::size_t speaker = 0; speaker < speakers; ++speaker) {
        std::fill(score.begin(), score.end(), 0.0f);
        for (std::size_t c = 0; c < crops.size() && c < labels.size(); ++c) {
            if (labels[c] != static_cast<Label>(speaker) || crops[c].window >= windows.size()) continue;
            const WindowActivity& win = windows[crops[c].window];
            const std::size_t o = offset[crops[c].window];
            for (std::size_t t = 0; t < f && o + t < total; ++t)
                score[o + t] += win.activity[t * kLocalSpeakers + crops[c].local];
        }
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        std::size_t g = 0;
        while (g < total) {
            // The floor of 1 avoids 0 / 0 on grid frames that no window covers.
            if (!(score[g] / std::max(coverage[g], 1.0f) > kVoteShare)) {
                ++g;
                continue;
            }
            const std::size_t a = g;
            while (g < total && score[g] / std::max(coverage[g], 1.0f) > kVoteShare) ++g;
            // Joining happens before the length test below, so several short bursts with small
            // pauses can survive together although each alone would be dropped.
            if (!runs.empty() && a - runs.back().second < min_gap)
                runs.back().second = g;
            else
                runs.emplace_back(a, g);
        }
        for (const auto& [a, b] : runs)
            if (b - a >= min_len) turns.push_back({speaker, static_cast<float>(a) * d, static_cast<float>(b) * d});
    }
    // Turns were collected speaker by speaker; this puts them in time order, with the lower
    // speaker number first on equal starts.
    std::stable_sort(turns.begin(), turns.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    return turns;
}

lib::Result<Diarization, Error> diarize(Diarizer& diarizer, std::span<const float> samples,
                                        const std::atomic<bool>& cancel, const std::function<void(float)>& progress) {
    const std::size_t n = samples.size();
    if (raised(cancel)) return lib::fail(Error::cancelled());
    const std::vector<std::size_t> starts = window_starts(n);

    auto seg = segment(diarizer.segmentation, samples, starts, cancel);
    if (!seg) return lib::fail(seg.error());
    const std::vector<WindowActivity>& windows = seg->windows;
    const std::size_t f = seg->frames;
    // f is at least 1 here: there is always a window, and segment fails on an output without
    // frames.
    const float d = kWindowSeconds / static_cast<float>(f);

    std::vector<Crop> crops;
    for (std::size_t w = 0; w < windows.size(); ++w)
        for (std::size_t l = 0; l < kLocalSpeakers; ++l) {
            float sum = 0.0f;
            // Activities are 0 or 1, so the sum counts active frames. With d = 0.125 s, two frames
            // give 0.25 s and just qualify as a crop.
            for (std::size_t t = 0; t < f; ++t) sum += windows[w].activity[t * kLocalSpeakers + l];
            const float active = sum * d;
            if (active >= kMinCropSeconds) crops.push_back({w, l, active});
        }
    // Without speech the result is empty and the embedding models are not run.
    if (crops.empty()) return Diarization{};

    // Crops mostly inside the microphone owner's spans are the owner's.
    const std::vector<Span> spans = join_owner_spans(diarizer.params.mic_spans);
    std::vector<std::size_t> owner, others;
    for (std::size_t c = 0; c < crops.size(); ++c)
        (owner_crop(windows[crops[c].window], crops[c].local, f, spans) ? owner : others).push_back(c);
    const std::size_t m = owner.size();
    std::vector<std::size_t> picks;
    // Turns positions within the owner list into crop indices, the form the embedding queue uses.
    for (std::size_t p : owner_picks(m)) picks.push_back(owner[p]);

    std::string line = "диаризация: " + fixed(static_cast<float>(n) / kSampleRate / 60.0f, 0) + " мин, окон " +
                       std::to_string(windows.size()) + ", кропов " + std::to_string(crops.size());
    if (m > 0)
        line += " (микрофон известен: " + std::to_string(m) + " кропов не кластеризуем, считаем " +
                std::to_string(picks.size()) + " на центроид)";
    logs::info(line);

    // Both embedders on the same frames, up to 8 crops per run.
    std::vector<std::size_t> queue = others;
    queue.insert(queue.end(), picks.begin(), picks.end());
    const std::size_t runs = std::max<std::size_t>((queue.size() + kRunCrops - 1) / kRunCrops, 1);
    std::vector<Vector> wes, sp3d;
    std::vector<float> joined, crop;
    std::vector<fbank::Frames> matrices;
    for (std::size_t r = 0; r * kRunCrops < queue.size(); ++r) {
        if (raised(cancel)) return lib::fail(Error::cancelled());
        // Reports the share done before each run, so the values stay below 0.9: three runs report
        // 0, 0.3 and 0.6.
        if (progress) progress(static_cast<float>(r) * kEmbeddingProgress / static_cast<float>(runs));
        matrices.clear();
        for (std::size_t i = r * kRunCrops; i < std::min(queue.size(), (r + 1) * kRunCrops); ++i) {
            const Crop& c = crops[queue[i]];
            crop_samples(windows[c.window], c.local, f, d, samples, joined);
            fit_embedding_crop(crop, joined);
            matrices.push_back(fbank::compute(diarizer.fbank, crop));
        }
        auto a = embed(diarizer.wespeaker, matrices);
        if (!a) return lib::fail(Error::failed(a.error()));
        if (raised(cancel)) return lib::fail(Error::cancelled());
        auto b = embed(diarizer.speaker3d, matrices);
        if (!b) return lib::fail(Error::failed(b.error()));
        for (auto& v : *a) wes.push_back(std::move(v));
        for (auto& v : *b) sp3d.push_back(std::move(v));
    }
    if (raised(cancel)) return lib::fail(Error::cancelled());

    // A copy, because the requested speaker count is adjusted for the clustering only;
    // diarizer.params keeps the caller's values and is used again for the dedupe.
    ClusterParams params = diarizer.params;
    params.mic_spans.clear();
    // The owner is one of the requested speakers but is not clustered: a request for 3 asks the
    // clustering for 2. A request for 1 stays at 1, and 0 is passed on unchanged.
    if (m > 0 && params.num_speakers && *params.num_speakers > 0)
        params.num_speakers = std::max<std::size_t>(*params.num_speakers - 1, 1);
    const std::vector<Vector> wes_others(wes.begin(), wes.begin() + static_cast<std::ptrdiff_t>(others.size()));
    const std::vector<Vector> sp3d_others(sp3d.begin(), sp3d.begin() + static_cast<std::ptrdiff_t>(others.size()));
    std::vector<float> weights;
    for (std::size_t c : others) weights.push_back(crops[c].active_seconds);
    // Only the first embedder's vectors decide the grouping. The second embedder's are averaged
    // under the same labels and become the centroids handed back.
    const std::vector<Label> labels = cluster_anchors(wes_others, weights, params);
    if (raised(cancel)) return lib::fail(Error::cancelled());

    // Receives the full owner list rather than the picks, so owner crops that were never embedded
    // still vote.
    const std::vector<Label> crop_labels = label_crops(crops.size(), others, labels, owner);
    std::vector<Segment> turns = vote_segments(windows, f, crops, crop_labels, n);

    Label top = -1;
    for (Label l : labels) top = std::max(top, l);
    // Derived from the cluster labels before the shift, so the owner is not counted; with no other
    // crops it is 0.
    const auto groups = static_cast<std::size_t>(top + 1);
    std::vector<Vector> wes_centroids = centroids(wes_others, labels, groups);
    std::vector<Vector> sp3d_centroids = centroids(sp3d_others, labels, groups);
    if (m > 0) {
        const std::vector<Vector> wes_picks(wes.begin() + static_cast<std::ptrdiff_t>(others.size()), wes.end());
        const std::vector<Vector> sp3d_picks(sp3d.begin() + static_cast<std::ptrdiff_t>(others.size()), sp3d.end());
        // Index 0 is where label_crops put the owner. Both lists need the insertion, or segment
        // numbers and centroids would drift apart by one.
        wes_centroids.insert(wes_centroids.begin(), mean_vector(wes_picks));
        sp3d_centroids.insert(sp3d_centroids.begin(), mean_vector(sp3d_picks));
    }
    const std::size_t speakers = wes_centroids.size();
    if (speakers > 1) {
        std::size_t bi = 0, bj = 1;
        float best = -1.0f;
        for (std::size_t i = 0; i < speakers; ++i)
            for (std::size_t j = i + 1; j < speakers; ++j) {
                const float s = similarity(wes_centroids[i], wes_centroids[j]);
                if (s > best) {
                    best = s;
                    bi = i;
                    bj = j;
                }
            }
        logs::info("диаризация: спикеров " + std::to_string(speakers) + ", самые похожие " + std::to_string(bi + 1) +
                   " и " + std::to_string(bj + 1) + " — косинус " + fixed(best, 2) + " (дубль от " +
                   fixed(kDuplicateSimilarity, 2) + ")");
    }

    Diarization out;
    // Set before the early return, so both exits report the owner. It stays right after the dedupe
    // too, which numbers the fixed speaker first.
    if (m > 0) out.me = 0;
    // An explicitly requested count is returned as clustered; folding speakers afterwards could
    // undercut it.
    if (params.num_speakers || turns.empty() || speakers == 0) {
        out.segments = std::move(turns);
        out.centroids = std::move(sp3d_centroids);
        return out;
    }

    // Automatic count: fold duplicate and minor speakers, number by talk time.
    std::vector<float> total(speakers, 0.0f), longest(speakers, 0.0f);
    std::vector<std::uint64_t> count(speakers, 0);
    for (const Segment& s : turns) {
        if (s.speaker >= speakers) continue;
        const float len = s.end - s.start;
        total[s.speaker] += len;
        longest[s.speaker] = std::max(longest[s.speaker], len);
        ++count[s.speaker];
    }
    // The fixed count of 1 keeps the owner at the front of the new numbering. Similarity is judged
    // on the first embedder's centroids, the same vectors the clustering used.
    const Dedupe dd = dedupe_speakers(total, longest, count, wes_centroids, diarizer.params, m > 0 ? 1 : 0, true);
    for (Segment& s : turns)
        if (s.speaker < dd.remap.size()) s.speaker = dd.remap[s.speaker];
    std::stable_sort(turns.begin(), turns.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    out.segments = std::move(turns);
    // `kept` lists old indices in the order of the new numbers, so centroid i belongs to the
    // segments now carrying speaker i.
    for (std::size_t k : dd.kept) out.centroids.push_back(std::move(sp3d_centroids[k]));
    return out;
}

}  // namespace diar
