/*
 * Groups voice vectors into speakers: heavy enough vectors act as anchors, and the rest are placed
 * afterwards. cluster_anchors() builds an average-linkage tree over the anchors, cuts it by
 * distance or by a wanted count, tidies the groups and gives each unplaced vector the label of the
 * nearest centroid. dedupe_speakers() is a separate step on per-speaker totals that folds doubtful
 * speakers into kept ones. Group labels run from 0, and -1 marks a vector without a group, which
 * centroids and weights leave out. Similarity is a bare dot product, so it is a cosine only for
 * unit-length vectors.
 */
#include "diar/cluster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "logs/log.h"

namespace diar {
namespace {

constexpr float kAnchorWeight = 0.8f;
// Bounds the distance matrix in linkage(), which grows with the square of the anchors: 4000 of
// them take 16 million floats, or 64 MB.
constexpr std::size_t kMaxAnchors = 4000;
constexpr int kMaxPasses = 8;
// A group is big from this share of all weight, but not below kBigFloor. For 1000 s the share
// gives 7 s; for 300 s it gives 2.1 s, so the floor of 5 s applies.
constexpr float kBigShare = 0.007f;
constexpr float kBigFloor = 5.0f;
// How a small group meets its most similar big one: at this similarity it joins, and below it the
// group's longest anchor and kWeakJoinSimilarity decide.
constexpr float kJoinSimilarity = 0.55f;
constexpr float kWeakJoinSimilarity = 0.45f;
constexpr float kOwnAnchorSeconds = 1.5f;
// All three limits together let dedupe_speakers() keep a clearly different voice that falls short
// of min_speaker_seconds.
constexpr float kStrongSimilarity = 0.4f;
constexpr float kStrongTurn = 2.5f;
constexpr float kStrongTalk = 5.0f;

bool finite_vector(const Vector& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Stable insertion sort by a key, descending. Unlike std::stable_sort it
// stays well-defined when keys are not comparable (NaN): such a key simply
// does not move past its neighbours.
template <class Key>
void stable_sort_descending(std::vector<std::size_t>& items, Key key) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::size_t item = items[i];
        const float k = key(item);
        std::size_t j = i;
        // The strict comparison keeps equal keys in their earlier order.
        while (j > 0 && k > key(items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = item;
    }
}

// Union-find over items with path halving; union attaches the second root
// under the first.
struct Sets {
    std::vector<std::size_t> parent;
    explicit Sets(std::size_t n) : parent(n) {
        for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    }
    // Also shortens the path as it walks, so it changes `parent` even though the sets stay the
    // same.
    std::size_t find(std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // Tells whether two sets became one, which lets cut_count() count the clusters left.
    bool join(std::size_t a, std::size_t b) {
        const std::size_t ra = find(a), rb = find(b);
        if (ra == rb) return false;
        parent[rb] = ra;
        return true;
    }
};

// Both ends are slots of linkage(). A merged cluster lives on in slot `a`, and each slot number is
// also an item inside its cluster, so joining the two items joins the clusters.
struct Merge {
    std::size_t a = 0;
    std::size_t b = 0;
    float distance = 0.0f;
};

// Average-linkage merges over all vectors by the nearest-neighbour chain.
std::vector<Merge> linkage(const std::vector<Vector>& x) {
    // Needs at least one vector, as m - 1 is unsigned; cluster_anchors() calls with two or more.
    // Merges come out in the order the chain finds them, not by distance.
    const std::size_t m = x.size();
    std::vector<float> d(m * m, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) d[i * m + j] = d[j * m + i] = distance(x[i], x[j]);
    std::vector<float> size(m, 1.0f);
    std::vector<char> active(m, 1);
    std::vector<std::size_t> chain;
    std::vector<char> in_chain(m, 0);
    std::vector<Merge> merges;
    merges.reserve(m - 1);
    std::size_t lowest = 0;
    // A tree over m items has exactly m - 1 merges.
    while (merges.size() + 1 < m) {
        // `lowest` never has to move back, because a slot that has been merged away is not made
        // active again.
        if (chain.empty()) {
            while (!active[lowest]) ++lowest;
            chain.push_back(lowest);
            in_chain[lowest] = 1;
        }
        const std::size_t t = chain.back();
        std::size_t best = m;
        float best_d = std::numeric_limits<float>::infinity();
        std::size_t fallback = m;
        for (std::size_t j = 0; j < m; ++j) {
            if (j == t || !active[j]) continue;
            if (fallback == m) fallback = j;
            const float dj = d[t * m + j];
            // The second half accepts an infinite distance while nothing else has been found. On
            // equal distances the lower slot wins.
            if (dj < best_d || (best == m && dj == best_d)) {
                best = j;
                best_d = dj;
            }
        }
        // Only NaN distances left: take the first active cluster so the chain
        // still ends (the merge is never applied by a cut).
        if (best == m) best = fallback;
        const std::size_t j = best;
        // Rounding in the averaged distances can make a neighbour that sits
        // deeper in the chain the nearest again; cutting the chain back to it
        // keeps the walk finite.
        if (in_chain[j] && !(chain.size() >= 2 && chain[chain.size() - 2] == j)) {
            // With the chain A, B, C and A nearest to C, this drops C and B and puts C back after
            // A, so the test below merges C with A.
            while (chain.back() != j) {
                in_chain[chain.back()] = 0;
                chain.pop_back();
            }
            chain.push_back(t);
            in_chain[t] = 1;
        }
        // The two ends of the chain are each other's nearest, so they can be merged at once.
        if (chain.size() >= 2 && chain[chain.size() - 2] == j) {
            merges.push_back({t, j, d[t * m + j]});
            chain.pop_back();
            chain.pop_back();
            in_chain[t] = in_chain[j] = 0;
            const float st = size[t], sj = size[j];
            for (std::size_t y = 0; y < m; ++y) {
                if (!active[y] || y == t || y == j) continue;
                // Weighted by size, which keeps it the mean over all item pairs: sizes 2 and 1 at
                // distances 0.3 and 0.6 give (0.6 + 0.6) / 3 = 0.4. The sizes must still be the
                // old ones here.
                const float v = (d[t * m + y] * st + d[j * m + y] * sj) / (st + sj);
                d[t * m + y] = d[y * m + t] = v;
            }
            size[t] = st + sj;
            active[j] = 0;
        } else {
            chain.push_back(j);
            in_chain[j] = 1;
        }
    }
    return merges;
}

// Numbers the sets by their first item, so item 0 has label 0 and no number is left out.
std::vector<Label> labels_of(Sets& sets, std::size_t m) {
    std::vector<Label> labels(m, -1);
    std::vector<Label> number(m, -1);
    Label next = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t r = sets.find(i);
        if (number[r] < 0) number[r] = next++;
        labels[i] = number[r];
    }
    return labels;
}

// Needs no sorting, since the resulting sets do not depend on the order of the joins. A NaN
// distance fails the comparison and joins nothing.
std::vector<Label> cut_threshold(const std::vector<Vector>& x, float threshold) {
    const auto merges = linkage(x);
    Sets sets(x.size());
    for (const Merge& mg : merges)
        if (mg.distance <= threshold) sets.join(mg.a, mg.b);
    return labels_of(sets, x.size());
}

// Applies the closest merges first until `target` clusters are left: 5 vectors and a target of 2
// take three joins. A target of 0 acts as 1, and one above the number of vectors leaves each on
// its own.
std::vector<Label> cut_count(const std::vector<Vector>& x, std::size_t target) {
    auto merges = linkage(x);
    // Finite distances only reach here (vectors are cleaned before), so the
    // ordering is a strict weak one.
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) {
        const float da = std::isnan(a.distance) ? std::numeric_limits<float>::infinity() : a.distance;
        const float db = std::isnan(b.distance) ? std::numeric_limits<float>::infinity() : b.distance;
        return da < db;
    });
    Sets sets(x.size());
    std::size_t clusters = x.size();
    const std::size_t floor = std::max<std::size_t>(target, 1);
    for (const Merge& mg : merges) {
        if (clusters <= floor) break;
        if (sets.join(mg.a, mg.b)) --clusters;
    }
    return labels_of(sets, x.size());
}

// Relies on labels without gaps, as it takes the highest label plus one; with nothing but -1 it
// gives 0.
std::size_t group_count(const std::vector<Label>& labels) {
    Label top = -1;
    for (Label l : labels) top = std::max(top, l);
    return static_cast<std::size_t>(top + 1);
}

// Non-negative labels renumbered 0, 1, 2 ... by first appearance; -1 stays.
std::size_t renumber(std::vector<Label>& labels) {
    // Pairs of old and new label. The old one has to be remembered because the labels are
    // overwritten in place: {5, -1, 2, 5} becomes {0, -1, 1, 0} and the result is 2.
    std::vector<std::pair<Label, Label>> seen;
    Label next = 0;
    for (Label& l : labels) {
        if (l < 0) continue;
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == l; });
        if (it == seen.end()) {
            seen.emplace_back(l, next);
            l = next++;
        } else {
            l = it->second;
        }
    }
    return static_cast<std::size_t>(next);
}

// `w` must be at least as long as `labels`.
std::vector<float> group_weights(const std::vector<Label>& labels, std::span<const float> w, std::size_t k) {
    std::vector<float> out(k, 0.0f);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] >= 0 && static_cast<std::size_t>(labels[i]) < k) out[static_cast<std::size_t>(labels[i])] += w[i];
    return out;
}

// `among` must not be empty. On a tie the earlier entry wins, so callers that list the heaviest
// group first favour it.
std::size_t most_similar(const Vector& v, const std::vector<Vector>& cents, std::span<const std::size_t> among) {
    std::size_t best = among.front();
    float best_s = similarity(v, cents[among.front()]);
    for (std::size_t i = 1; i < among.size(); ++i) {
        const float s = similarity(v, cents[among[i]]);
        if (s > best_s) {
            best_s = s;
            best = among[i];
        }
    }
    return best;
}

}  // namespace

float similarity(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Negative zero is the neutral start for float addition; starting from +0.0f would turn a sum
    // of negative zeros positive.
    float sum = -0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

float distance(std::span<const float> a, std::span<const float> b) { return 1.0f - similarity(a, b); }

Vector normalise(Vector v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    // The small term keeps a zero vector at zero where a plain division would give NaN.
    const float norm = std::sqrt(sum) + 1e-9f;
    for (float& x : v) x /= norm;
    return v;
}

// Sums and then normalises, which gives the direction of the mean without dividing by the count.
// Each vector counts the same whatever its duration, and a group without members stays a zero
// vector.
std::vector<Vector> centroids(const std::vector<Vector>& vectors, std::span<const Label> labels, std::size_t k) {
    const std::size_t dim = vectors.empty() ? 0 : vectors.front().size();
    std::vector<Vector> sums(k, Vector(dim, 0.0f));
    const std::size_t n = std::min(vectors.size(), labels.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Label l = labels[i];
        if (l < 0 || static_cast<std::size_t>(l) >= k) continue;
        Vector& s = sums[static_cast<std::size_t>(l)];
        const std::size_t len = std::min(dim, vectors[i].size());
        for (std::size_t c = 0; c < len; ++c) s[c] += vectors[i][c];
    }
    for (Vector& s : sums) s = normalise(std::move(s));
    return sums;
}

Vector mean_vector(const std::vector<Vector>& vectors) {
    if (vectors.empty()) return {};
    const std::vector<Label> zeros(vectors.size(), 0);
    return std::move(centroids(vectors, zeros, 1).front());
}

// Repeatedly joins the most similar pair of groups until no pair reaches `sim`. When nothing was
// joined, labels and count come back unchanged, and cluster_anchors() relies on that count to see
// that it is done.
Grouping merge_same_voices(const std::vector<Vector>& vectors, std::vector<Label> labels, std::size_t k, float sim) {
    if (k < 2) return {std::move(labels), k};
    std::vector<Vector> c = centroids(vectors, labels, k);
    std::vector<float> w(k, 0.0f);
    for (std::size_t i = 0; i < std::min(vectors.size(), labels.size()); ++i)
        if (labels[i] >= 0 && static_cast<std::size_t>(labels[i]) < k) w[static_cast<std::size_t>(labels[i])] += 1.0f;
    std::vector<char> alive(k, 1);
    std::vector<std::size_t> parent(k);
    for (std::size_t g = 0; g < k; ++g) parent[g] = g;
    std::size_t alive_count = k;
    bool merged = false;
    // Searches all pairs again after every join, because the joined centroid has moved and may now
    // be close to another group.
    while (alive_count >= 2) {
        bool have = false;
        std::size_t bg = 0, bh = 0;
        float best = 0.0f;
        for (std::size_t g = 0; g < k; ++g) {
            if (!alive[g]) continue;
            for (std::size_t h = g + 1; h < k; ++h) {
                if (!alive[h]) continue;
                const float s = similarity(c[g], c[h]);
                if (!have || s > best) {
                    have = true;
                    best = s;
                    bg = g;
                    bh = h;
                }
            }
        }
        // Written as a negation so that a NaN similarity also ends the loop.
        if (!(best >= sim)) break;
        const float a = std::max(w[bg], 1.0f), b = std::max(w[bh], 1.0f);
        const std::size_t len = std::min(c[bg].size(), c[bh].size());
        // The mean is weighted by member counts: groups of 3 and 1 give three parts of the first
        // centroid and one of the second. The max() above gives an empty group a weight of 1, so
        // the divisor is never zero.
        Vector joined(len);
        for (std::size_t i = 0; i < len; ++i) joined[i] = (a * c[bg][i] + b * c[bh][i]) / (a + b);
        c[bg] = normalise(std::move(joined));
        w[bg] += w[bh];
        alive[bh] = 0;
        // The higher group always hangs under the lower one, so the parent links cannot form a
        // loop.
        parent[bh] = bg;
        --alive_count;
        merged = true;
    }
    if (!merged) return {std::move(labels), k};

    std::vector<Label> number(k, -1);
    Label next = 0;
    auto root = [&](std::size_t g) {
        while (parent[g] != g) g = parent[g];
        return g;
    };
    // Each root is the lowest group of its set, so the old order is kept: with group 2 joined into
    // 0, groups 0, 1, 2 become 0, 1, 0.
    for (std::size_t g = 0; g < k; ++g) {
        const std::size_t r = root(g);
        if (number[r] < 0) number[r] = next++;
    }
    for (Label& l : labels)
        if (l >= 0 && static_cast<std::size_t>(l) < k) l = number[root(static_cast<std::size_t>(l))];
    logs::info("диаризация: кластеров " + std::to_string(k) + " -> " + std::to_string(next) +
               " после слияния одинаковых голосов");
    return {std::move(labels), static_cast<std::size_t>(next)};
}

std::vector<Label> cluster_anchors(const std::vector<Vector>& vectors, std::span<const float> weights,
                                   const ClusterParams& params) {
    const std::size_t n = vectors.size();
    if (n == 0) return {};

    // Non-finite vectors would make distances incomparable: they count as zero
    // vectors (similar to nothing) and never anchor a group.
    std::vector<Vector> clean;
    clean.reserve(n);
    std::vector<char> usable(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (finite_vector(vectors[i])) {
            clean.push_back(vectors[i]);
        } else {
            clean.emplace_back(vectors[i].size(), 0.0f);
            usable[i] = 0;
        }
    }
    std::vector<float> w(n, 0.0f);
    // A missing or non-finite weight counts as 0, so that vector cannot be an anchor but still
    // gets a label.
    for (std::size_t i = 0; i < n && i < weights.size(); ++i) w[i] = std::isfinite(weights[i]) ? weights[i] : 0.0f;

    std::vector<std::size_t> anchors;
    for (std::size_t i = 0; i < n; ++i)
        if (usable[i] && w[i] >= kAnchorWeight) anchors.push_back(i);
    // With fewer than two anchors there is nothing to compare, so everything is one speaker,
    // whatever count was asked for.
    if (anchors.size() < 2) return std::vector<Label>(n, 0);

    if (anchors.size() > kMaxAnchors) {
        const std::size_t a = anchors.size();
        const float r = static_cast<float>(a) / static_cast<float>(kMaxAnchors);
        std::vector<std::size_t> thinned(kMaxAnchors);
        // Takes evenly spaced anchors: 10000 of them give a step of 2.5 and the positions 0, 2, 5,
        // 7 and so on. The min() guards against float rounding past the end. Those left out are
        // labelled at the end like other unplaced vectors.
        for (std::size_t p = 0; p < kMaxAnchors; ++p)
            thinned[p] = anchors[std::min(a - 1, static_cast<std::size_t>(static_cast<float>(p) * r))];
        anchors = std::move(thinned);
        logs::info("диаризация: якорей " + std::to_string(a) + " -> прорежено до " + std::to_string(kMaxAnchors));
    }

    std::vector<Vector> x;
    std::vector<float> aw;
    x.reserve(anchors.size());
    for (std::size_t i : anchors) {
        x.push_back(clean[i]);
        aw.push_back(w[i]);
    }

    std::vector<Label> labels = cut_threshold(x, params.threshold);
    std::size_t groups = group_count(labels);
    std::vector<Label> final_labels;
    std::vector<Vector> final_centroids;

    // A wanted count of 0 is treated as none given.
    if (params.num_speakers && *params.num_speakers != 0) {
        const std::size_t wanted = *params.num_speakers;
        // Cuts again only when the threshold found too few groups. Too many are left for the
        // passes below, which can weigh them by talk time.
        if (groups < wanted) {
            labels = cut_count(x, wanted);
            groups = group_count(labels);
        }
        Grouping g = merge_same_voices(x, std::move(labels), groups, params.same_voice_similarity);
        labels = std::move(g.labels);
        groups = g.groups;
        // Each pass keeps the strongest groups, folds the others into them and looks for centroids
        // that have become alike. Another pass follows only if that joined something, so the
        // number of groups falls every time.
        for (int pass = 1;; ++pass) {
            const std::vector<float> weight = group_weights(labels, aw, groups);
            std::vector<std::size_t> order(groups);
            for (std::size_t i = 0; i < groups; ++i) order[i] = i;
            stable_sort_descending(order, [&](std::size_t i) { return weight[i]; });
            std::vector<std::size_t> kept;
            for (std::size_t gi : order) {
                // The order is descending, so the first group that is too light ends the search.
                // Wanting 2 with a minimum of 20 s, weights of 90, 40 and 30 keep the first two,
                // while 90 and 12 keep just one: the wanted count is an upper limit.
                if (kept.size() >= wanted || !(weight[gi] >= params.min_speaker_seconds)) break;
                kept.push_back(gi);
            }
            // Keeps the heaviest group even below the minimum, as most_similar() needs at least
            // one choice.
            if (kept.empty()) kept.push_back(order.front());
            const std::vector<Vector> cents = centroids(x, labels, groups);
            std::vector<Label> target(groups);
            for (std::size_t gi = 0; gi < groups; ++gi) {
                const bool is_kept = std::find(kept.begin(), kept.end(), gi) != kept.end();
                target[gi] = static_cast<Label>(is_kept ? gi : most_similar(cents[gi], cents, kept));
            }
            std::vector<Label> mapped = labels;
            for (Label& l : mapped)
                if (l >= 0) l = target[static_cast<std::size_t>(l)];
            // Folding leaves gaps in the numbers, and the merge below expects labels from 0 to j -
            // 1.
            const std::size_t j = renumber(mapped);
            Grouping next = merge_same_voices(x, mapped, j, params.same_voice_similarity);
            // An unchanged count means that no two groups were joined, so `mapped` is stable and
            // is used as it is.
            if (next.groups == j) {
                final_centroids = centroids(x, mapped, j);
                final_labels = std::move(mapped);
                break;
            }
            labels = std::move(next.labels);
            groups = next.groups;
            if (pass == kMaxPasses) {
                final_centroids = centroids(x, labels, groups);
                final_labels = std::move(labels);
                break;
            }
        }
    } else {
        const std::vector<float> weight = group_weights(labels, aw, groups);
        float total = 0.0f;
        // Adds up the weights of all vectors, not just of the anchors, so the share is taken of
        // everything said.
        for (float v : w) total += v;
        const float floor = std::max(kBigShare * total, kBigFloor);
        std::vector<std::size_t> big;
        for (std::size_t gi = 0; gi < groups; ++gi)
            if (weight[gi] >= floor) big.push_back(gi);
        // Very short recordings may have no group at the floor; the heaviest then stands in, since
        // big.front() is needed below.
        if (big.empty()) {
            std::size_t heaviest = 0;
            for (std::size_t gi = 1; gi < groups; ++gi)
                if (weight[gi] > weight[heaviest]) heaviest = gi;
            big.push_back(heaviest);
        }
        // Heaviest first, so that a small group equally similar to two big ones goes to the
        // heavier.
        stable_sort_descending(big, [&](std::size_t i) { return weight[i]; });
        const std::vector<Vector> cents = centroids(x, labels, groups);
        std::vector<float> longest(groups, 0.0f);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            float& l = longest[static_cast<std::size_t>(labels[i])];
            l = std::max(l, aw[i]);
        }
        std::vector<Label> target(groups);
        // Settles each small group by its nearest big one. Similarity 0.6 joins; 0.5 stays apart
        // if its longest anchor has 1.5 s or more and joins otherwise; 0.3 with a 1 s anchor is
        // dissolved. Anchors from call_cluster.cpp weigh at least 1.5, so there a group below 0.55
        // stays on its own, and dedupe_speakers() judges it later.
        for (std::size_t gi = 0; gi < groups; ++gi) {
            if (std::find(big.begin(), big.end(), gi) != big.end()) {
                target[gi] = static_cast<Label>(gi);
                continue;
            }
            std::size_t best = big.front();
            float s = similarity(cents[gi], cents[best]);
            for (std::size_t b = 1; b < big.size(); ++b) {
                const float sb = similarity(cents[gi], cents[big[b]]);
                if (sb > s) {
                    s = sb;
                    best = big[b];
                }
            }
            if (s >= kJoinSimilarity)
                target[gi] = static_cast<Label>(best);
            else if (longest[gi] >= kOwnAnchorSeconds)
                target[gi] = static_cast<Label>(gi);
            else if (s >= kWeakJoinSimilarity)
                target[gi] = static_cast<Label>(best);
            else
                target[gi] = -1;
        }
        // The dissolved anchors take -1 here and so have no part in the centroids computed next.
        for (Label& l : labels) l = target[static_cast<std::size_t>(l)];
        const std::size_t k = renumber(labels);
        final_centroids = centroids(x, labels, k);
        final_labels = std::move(labels);
    }

    std::vector<Label> out(n, -1);
    for (std::size_t a = 0; a < anchors.size(); ++a) out[anchors[a]] = final_labels[a];
    // Places light vectors, thinned-out anchors and dissolved ones by their nearest centroid. A
    // cleaned zero vector is equally similar to all of them and gets label 0, so no -1 is ever
    // returned.
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i] >= 0) continue;
        Label best = 0;
        float best_s = -std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < final_centroids.size(); ++c) {
            const float s = similarity(clean[i], final_centroids[c]);
            if (s > best_s) {
                best_s = s;
                best = static_cast<Label>(c);
            }
        }
        out[i] = best;
    }
    return out;
}

// Goes through the speakers from most to least talk time and keeps each one or folds it into the
// most similar one kept so far. Folding adds nothing to the totals or the vector of the speaker it
// goes to, so later decisions rest on the input values.
Dedupe dedupe_speakers(std::span<const float> total, std::span<const float> longest,
                       std::span<const std::uint64_t> turns, const std::vector<Vector>& vectors,
                       const ClusterParams& params, std::size_t fixed, bool absorb_fixed) {
    const std::size_t n = total.size();
    auto total_of = [&](std::size_t h) { return total[h]; };
    // Arrays shorter than `total` are allowed: missing entries read as zero, and a missing vector
    // is similar to nothing.
    auto longest_of = [&](std::size_t h) { return h < longest.size() ? longest[h] : 0.0f; };
    auto turns_of = [&](std::size_t h) { return h < turns.size() ? turns[h] : std::uint64_t{0}; };
    // Static because vector_of() returns a reference, which has to outlive the call.
    static const Vector kNone;
    auto vector_of = [&](std::size_t h) -> const Vector& { return h < vectors.size() ? vectors[h] : kNone; };

    float sum = 0.0f;
    for (float t : total) sum += t;
    // With 600 s of talk and a share of 0.01, a speaker under 6 s is folded.
    const float floor = sum * params.min_talk_share;
    fixed = std::min(fixed, n);

    std::vector<std::size_t> order;
    // The fixed speaker goes first whatever its talk time, so it keeps number 0.
    if (fixed > 0) order.push_back(0);
    std::vector<std::size_t> rest;
    for (std::size_t h = fixed; h < n; ++h) rest.push_back(h);
    stable_sort_descending(rest, total_of);
    order.insert(order.end(), rest.begin(), rest.end());

    Dedupe out;
    out.remap.assign(n, 0);
    std::vector<std::size_t> folded_into(n, n);  // n: kept
    for (std::size_t h : order) {
        if (h < fixed) {
            out.kept.push_back(h);
            continue;
        }
        std::vector<std::size_t> candidates;
        for (std::size_t k : out.kept)
            if (absorb_fixed || k >= fixed) candidates.push_back(k);
        // The first speaker that is not fixed has nobody to be folded into unless absorb_fixed is
        // set, so it is kept however little it said.
        if (candidates.empty()) {
            out.kept.push_back(h);
            continue;
        }
        std::size_t c = candidates.front();
        float s = similarity(vector_of(h), vector_of(c));
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            const float si = similarity(vector_of(h), vector_of(candidates[i]));
            if (si > s) {
                s = si;
                c = candidates[i];
            }
        }
        const bool strong = s < kStrongSimilarity && longest_of(h) >= kStrongTurn && total_of(h) >= kStrongTalk;
        bool keep;
        // The checks run in order, so even a strong voice is folded when it has too few turns or
        // too small a share. Under the call settings, 8 s in 3 turns with one of 3 s, in 600 s of
        // talk, is kept at similarity 0.3 but folded at 0.45, where it would need 20 s.
        if (s >= params.same_voice_similarity)
            keep = false;
        else if (turns_of(h) < params.min_turns)
            keep = false;
        else if (total_of(h) < floor)
            keep = false;
        else
            keep = strong || total_of(h) >= params.min_speaker_seconds;
        if (keep)
            out.kept.push_back(h);
        else
            folded_into[h] = c;
    }
    // Kept speakers must be numbered before the folded ones look their number up. One step is
    // enough for that, because a speaker is folded only into one that was kept.
    for (std::size_t pos = 0; pos < out.kept.size(); ++pos) out.remap[out.kept[pos]] = pos;
    for (std::size_t h = 0; h < n; ++h)
        if (folded_into[h] != n) out.remap[h] = out.remap[folded_into[h]];
    return out;
}

}  // namespace diar
