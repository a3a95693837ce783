#include "calls/diarize_call.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "logs/log.h"

namespace calls {
namespace {

using Voices = std::unordered_map<std::size_t, const diar::PhraseVoice*>;

struct Split {
    std::vector<std::uint32_t> labels;
    std::vector<diar::Vector> centroids;
    bool user_side = false;  // for naming: speaker 0 is the user
};

std::vector<diar::ClusterPhrase> inputs(const std::vector<LivePhrase>& phrases, const Voices& voices,
                                        const std::vector<std::size_t>& order, bool flag_mine) {
    std::vector<diar::ClusterPhrase> out;
    for (const auto i : order) {
        const auto& v = *voices.at(i);
        out.push_back({v.cl, v.xv, phrases[i].start, phrases[i].end, flag_mine && is_mine(phrases[i])});
    }
    return out;
}

// The label of the phrase in `from` whose start is nearest; the first wins a tie.
template <typename Accept>
std::optional<std::uint32_t> nearest_label(const std::vector<LivePhrase>& phrases,
                                           const std::vector<std::optional<std::uint32_t>>& labels, std::size_t to,
                                           Accept accept) {
    std::optional<std::uint32_t> best;
    float best_gap = std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < phrases.size(); ++j) {
        if (j == to || !labels[j] || !accept(j, *labels[j])) continue;
        const float gap = std::fabs(phrases[j].start - phrases[to].start);
        if (!best || gap < best_gap) {
            best = labels[j];
            best_gap = gap;
        }
    }
    return best;
}

// Several voices on the other side.
Split split_other_side(const std::vector<LivePhrase>& phrases, const Voices& voices, const std::vector<std::size_t>& me,
                       const std::vector<std::size_t>& them, bool user_side, std::optional<std::uint32_t> count,
                       float threshold) {
    std::vector<std::size_t> order = me;
    order.insert(order.end(), them.begin(), them.end());
    auto clustered = diar::cluster(inputs(phrases, voices, order, true), count, threshold);
    std::uint32_t shift = 0;
    if (user_side && !clustered.me) {
        clustered.centroids.insert(clustered.centroids.begin(), diar::Vector{});
        shift = 1;
    }
    std::vector<std::optional<std::uint32_t>> labels(phrases.size());
    for (std::size_t k = 0; k < order.size(); ++k) labels[order[k]] = clustered.labels[k] + shift;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (labels[i]) continue;
        if (is_mine(phrases[i])) {
            labels[i] = 0;
            continue;
        }
        labels[i] = nearest_label(phrases, labels, i, [&](std::size_t j, std::uint32_t l) {
            return !is_mine(phrases[j]) && !(user_side && l == 0);
        });
        if (!labels[i]) labels[i] = user_side ? 1 : 0;
    }
    Split out{{}, std::move(clustered.centroids), user_side};
    for (const auto& l : labels) out.labels.push_back(*l);
    return out;
}

// The user's side split into several voices, when a count was asked for;
// nothing when the first pass hears one voice.
std::optional<Split> split_user_side(const std::vector<LivePhrase>& phrases, const Voices& voices,
                                     const std::vector<std::size_t>& me, std::uint32_t count, float threshold) {
    const auto in = inputs(phrases, voices, me, false);
    const auto first = diar::cluster(in, std::nullopt, threshold);
    if (std::all_of(first.labels.begin(), first.labels.end(), [](std::uint32_t l) { return l == 0; }))
        return std::nullopt;
    auto second = diar::cluster(in, count, threshold);
    std::vector<std::optional<std::uint32_t>> labels(phrases.size());
    for (std::size_t k = 0; k < me.size(); ++k) labels[me[k]] = second.labels[k];
    const auto clustered = labels;
    Split out{{}, std::move(second.centroids), false};
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        out.labels.push_back(labels[i] ? *labels[i]
                                       : nearest_label(phrases, clustered, i, [](std::size_t, std::uint32_t) {
                                             return true;
                                         }).value_or(0));
    }
    return out;
}

// One speaker per side.
Split split_by_side(const std::vector<LivePhrase>& phrases, const std::vector<diar::PhraseVoice>& voices,
                    bool user_side) {
    std::vector<std::string> sides;
    for (const auto& p : phrases) sides.push_back(p.side);
    Split out;
    out.user_side = user_side;
    const bool other_side = std::any_of(phrases.begin(), phrases.end(), [](const auto& p) { return !is_mine(p); });
    if (user_side) out.centroids.push_back(diar::side_voice(sides, voices, true));
    if (other_side) out.centroids.push_back(diar::side_voice(sides, voices, false));
    if (phrases.empty()) out.centroids.emplace_back();
    for (const auto& p : phrases) out.labels.push_back(is_mine(p) || !user_side ? 0 : 1);
    return out;
}

// `sides`: how many sides the call has; nothing when the user's side was
// split, so that every speaker without a saved voice is numbered.
std::vector<std::string> name_speakers(const Split& split, std::optional<std::size_t> sides,
                                       speakers::SpeakerStore& saved) {
    const config::Config fresh = config::load();
    const auto threshold = static_cast<float>(config::get_f64(fresh, "speakers.match_threshold", 0.75));
    const bool recognize = config::get_f64(fresh, "speakers.recognize_saved", 1) >= 0.5;
    std::vector<std::string> names;
    std::lock_guard lock(saved.lock);
    for (std::size_t l = 0; l < split.centroids.size(); ++l) {
        std::optional<std::string> name;
        if (recognize && !split.centroids[l].empty())
            if (auto match = speakers::best_match(saved.db.speakers, split.centroids[l], threshold)) name = match->name;
        if (!name && split.user_side && l == 0) name = "Вы";
        if (!name && sides && split.centroids.size() == *sides) name = "Собеседник";
        names.push_back(name ? *name : "Спикер " + std::to_string(l + 1));
    }
    return names;
}

}  // namespace

SpeakerSplit diarize_call(const config::Config& settings, const std::vector<LivePhrase>& phrases,
                          const std::vector<diar::PhraseVoice>& voices, std::optional<std::uint32_t> count,
                          speakers::SpeakerStore& saved, std::string_view log_word) {
    const auto threshold = static_cast<float>(config::get_f64(settings, "diarization.fast_threshold", 0.3));
    // The later entry of a phrase counts; entries beyond the list are ignored.
    Voices by_phrase;
    for (const auto& v : voices)
        if (v.index < phrases.size()) by_phrase[v.index] = &v;
    std::vector<diar::PhraseVoice> known;
    for (const auto& [index, v] : by_phrase) known.push_back(*v);
    std::vector<std::size_t> me, them;
    for (std::size_t i = 0; i < phrases.size(); ++i)
        if (by_phrase.count(i)) (is_mine(phrases[i]) ? me : them).push_back(i);
    const bool user_side = std::any_of(phrases.begin(), phrases.end(), is_mine);
    const std::size_t sides = user_side ? 2 : 1;

    std::optional<Split> split;
    std::optional<std::size_t> named_sides = sides;
    if (them.size() >= 2) {
        split = split_other_side(phrases, by_phrase, me, them, user_side, count, threshold);
    } else if (count && *count >= 2 && me.size() >= 2) {
        split = split_user_side(phrases, by_phrase, me, *count, threshold);
        if (split) named_sides.reset();
    }
    if (!split) split = split_by_side(phrases, known, user_side);

    SpeakerSplit out;
    out.labels = std::move(split->labels);
    out.names = name_speakers(*split, named_sides, saved);
    out.centroids = std::move(split->centroids);
    std::string joined;
    for (const auto& n : out.names) joined += (joined.empty() ? "" : ", ") + n;
    logs::info(std::string(log_word) + "спикеров " + std::to_string(out.centroids.size()) + " (" + joined + ")");
    return out;
}

}  // namespace calls
