#pragma once
// Voice vectors into speaker labels: anchors (vectors with enough speech)
// grouped by average-linkage agglomeration on cosine distance, groups of one
// voice merged, groups with enough speech kept, and every vector given the
// speaker of the most similar centroid. Plus the speaker clean-up after an
// automatic count and unit-length centroids. Pure computation on the caller's
// thread; the only side effect is two INFO log lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace diar {

// A voice vector: 32-bit floats of unit length.
using Vector = std::vector<float>;
// A speaker label; -1 marks "no speaker".
using Label = std::int64_t;

// A stretch of time in seconds.
struct Span {
    float start = 0.0f;
    float end = 0.0f;
    bool operator==(const Span&) const = default;
};

// The clustering's parameter block. The defaults are those of file
// diarisation; the call split builds its own values.
struct ClusterParams {
    std::optional<std::size_t> num_speakers;  // exact count wanted; absent: automatic
    std::optional<std::size_t> max_speakers;  // carried, never read
    std::vector<Span> mic_spans;              // read by file diarisation only
    std::uint64_t min_turns = 1;
    float threshold = 0.3f;  // cosine distance that still joins two groups
    float min_speaker_seconds = 10.0f;
    float same_voice_similarity = 0.55f;
    float min_talk_share = 0.0f;
};

// Dot product over the shorter length, in index order from -0.0.
float similarity(std::span<const float> a, std::span<const float> b);
// 1 - similarity.
float distance(std::span<const float> a, std::span<const float> b);
// Divided by (Euclidean norm + 1e-9); zero stays zero, empty stays empty.
Vector normalise(Vector v);

// One label per vector, all >= 0 when there is at least one vector. weights
// holds the seconds of speech of each vector (at least vectors.size() values;
// missing ones count as 0). Vectors with a non-finite component take part as
// zero vectors and are never anchors; a non-finite weight counts as 0.
std::vector<Label> cluster_anchors(const std::vector<Vector>& vectors, std::span<const float> weights,
                                   const ClusterParams& params);

struct Grouping {
    std::vector<Label> labels;
    std::size_t groups = 0;
};

// Merges groups whose centroids are at least `sim` alike, heaviest pair first;
// logs the merge when anything changed.
Grouping merge_same_voices(const std::vector<Vector>& vectors, std::vector<Label> labels, std::size_t k, float sim);

// k unit-length sums of the members' vectors (a group without members is a
// zero vector of the first vector's length). Labels outside [0, k) are skipped.
std::vector<Vector> centroids(const std::vector<Vector>& vectors, std::span<const Label> labels, std::size_t k);

// The unit-length sum of all vectors; empty for no vectors.
Vector mean_vector(const std::vector<Vector>& vectors);

struct Dedupe {
    std::vector<std::size_t> remap;  // new index of every old speaker
    std::vector<std::size_t> kept;   // old index of every new speaker
};

// Folds small or duplicate speakers into others and numbers the rest: the
// first `fixed` speakers (0 or 1) first, the others by talk time descending.
// All lists hold one entry per old speaker.
Dedupe dedupe_speakers(std::span<const float> total, std::span<const float> longest,
                       std::span<const std::uint64_t> turns, const std::vector<Vector>& vectors,
                       const ClusterParams& params, std::size_t fixed, bool absorb_fixed);

}  // namespace diar
