/*
 * Splits a call into speakers, taking the microphone's phrases as one known person and clustering
 * the rest. Two kinds of vector run side by side: the clustering vectors decide who is who, and
 * the comparison vectors, averaged over the same labels, are what is returned. With a given
 * speaker count the clustered result stands; without one it passes through dedupe_speakers(),
 * which may renumber it.
 */
#include "diar/call_cluster.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace diar {
namespace {

// A NaN or reversed span counts as zero seconds, so it cannot spoil the totals.
float duration(const ClusterPhrase& p) {
    const float d = p.end - p.start;
    return std::isnan(d) ? 0.0f : std::max(d, 0.0f);
}

ClusterParams call_params(std::optional<std::size_t> num_speakers, float threshold) {
    ClusterParams params;
    params.num_speakers = num_speakers;
    params.max_speakers.reset();
    params.mic_spans.clear();
    params.min_turns = 2;
    params.threshold = threshold;
    params.min_speaker_seconds = 20.0f;
    params.same_voice_similarity = 0.55f;
    params.min_talk_share = 0.01f;
    return params;
}

}  // namespace

CallSpeakers cluster(const std::vector<ClusterPhrase>& phrases, std::optional<std::uint32_t> num_speakers,
                     float threshold) {
    CallSpeakers out;
    if (phrases.empty()) return out;

    std::vector<Vector> mic_cl, mic_xv, other_cl, other_xv;
    std::vector<float> weights;
    for (const auto& p : phrases) {
        if (p.is_me) {
            mic_cl.push_back(p.cl);
            mic_xv.push_back(p.xv);
        } else {
            other_cl.push_back(p.cl);
            other_xv.push_back(p.xv);
            const float d = duration(p);
            // A phrase under 1.5 s gets weight 0, so it cannot found a group and is labelled by
            // the nearest one.
            weights.push_back(d >= 1.5f ? d : 0.0f);
        }
    }
    const std::size_t fixed = mic_cl.empty() ? 0 : 1;

    std::optional<std::size_t> wanted;
    if (num_speakers) {
        std::size_t n = *num_speakers;
        // The microphone takes one of the wanted speakers: 3 leaves 2 for the other side. A wanted
        // 1 leaves 0, which is raised to 1 because cluster_anchors() reads 0 as no wish.
        if (fixed == 1 && n > 0) n -= 1;
        wanted = std::max<std::size_t>(n, 1);
    }
    const ClusterParams params = call_params(wanted, threshold);

    std::vector<Label> other_labels;
    std::size_t k = 0;
    if (!other_cl.empty()) {
        other_labels = cluster_anchors(other_cl, weights, params);
        Label top = -1;
        for (const Label l : other_labels) top = std::max(top, l);
        k = static_cast<std::size_t>(std::max<Label>(top, 0)) + 1;
    }
    std::vector<Vector> a = centroids(other_cl, other_labels, k);
    std::vector<Vector> x = centroids(other_xv, other_labels, k);
    if (fixed == 1) {
        // Goes in front so that index 0 is the microphone, matching the shift of the other labels
        // by `fixed`.
        a.insert(a.begin(), mean_vector(mic_cl));
        x.insert(x.begin(), mean_vector(mic_xv));
    }

    // Counts phrases of the other side only, since other_labels has no entries for the
    // microphone's.
    std::size_t o = 0;
    for (const auto& p : phrases) {
        if (p.is_me) {
            out.labels.push_back(0);
        } else {
            const Label l = std::max<Label>(other_labels[o++], 0);
            out.labels.push_back(static_cast<std::uint32_t>(l + static_cast<Label>(fixed)));
        }
    }
    if (fixed == 1) out.me = 0;

    if (num_speakers) {
        out.centroids = std::move(x);
        return out;
    }

    const std::size_t speakers = k + fixed;
    std::vector<float> total(speakers, 0.0f), longest(speakers, 0.0f);
    std::vector<std::uint64_t> turns(speakers, 0);
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const std::size_t g = out.labels[i];
        const float d = duration(phrases[i]);
        total[g] += d;
        longest[g] = std::max(longest[g], d);
        turns[g] += 1;
    }
    // Compares clustering vectors. The final false keeps the other side from being folded into the
    // microphone's speaker, however alike they sound.
    const Dedupe dd = dedupe_speakers(total, longest, turns, a, params, fixed, false);
    for (auto& l : out.labels) l = static_cast<std::uint32_t>(dd.remap[l]);
    // Follows the order of dd.kept, which is the numbering that dd.remap has just given the
    // labels.
    for (const std::size_t old : dd.kept) out.centroids.push_back(x[old]);
    return out;
}

Vector side_voice(std::span<const std::string> sides, std::span<const PhraseVoice> voices, bool microphone) {
    std::unordered_map<std::uint64_t, const PhraseVoice*> by_index;
    // emplace() keeps the first voice when two carry the same index.
    for (const auto& v : voices) by_index.emplace(v.index, &v);
    std::vector<Vector> picked;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if ((sides[i] == "me") != microphone) continue;
        const auto it = by_index.find(i);
        if (it != by_index.end()) picked.push_back(it->second->xv);
    }
    return mean_vector(picked);
}

}  // namespace diar
