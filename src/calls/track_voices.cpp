/*
 * Computes voice vectors for the phrases of a saved voice record by cutting their sound out of the
 * call's work tracks. `add_track_voices` checks that the record has something to embed, opens the
 * models, and runs `embed_side` once per track; the vectors of both sides gather in one list and
 * are written back together with the phrases. A phrase that can't be embedded is left without a
 * vector and doesn't stop the others.
 */
#include "calls/track_voices.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "calls/call_voices.h"
#include "calls/calls.h"
#include "logs/log.h"
#include "screenrec/wav_reader.h"
#include "store/call_voices.h"

namespace calls {
namespace {

constexpr double kTrackVoiceRate = 16000.0;
constexpr float kPcmScale = 32768.0f;
// A damaged record's phrase never holds more of a track than this.
constexpr std::uint64_t kLongestPhrase = 120 * 16000;

// 1.5 s gives sample 24000. NaN, infinite and negative times give 0, and the cap at 1e18 keeps the
// conversion within 64 bits, with room to add `kLongestPhrase`.
std::uint64_t track_sample_at(float seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0f) return 0;
    return static_cast<std::uint64_t>(std::min(static_cast<double>(seconds) * kTrackVoiceRate, 1e18));
}

bool wants_voice(const LivePhrase& phrase, bool mine) { return !phrase.text.empty() && is_mine(phrase) == mine; }

// Embeds one side's phrases from its track, read once from its start: a
// side's phrases follow one another, so only the phrase at hand is held.
void embed_side(diar::PhraseEmbedder& embedder, const std::filesystem::path& track,
                const std::vector<LivePhrase>& phrases, bool mine, std::string_view log_word,
                std::vector<diar::PhraseVoice>& out) {
    // Holds positions in `phrases`, not copies: each vector is tagged with its phrase's index in
    // the full list, which must survive the sorting.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < phrases.size(); ++i)
        if (wants_voice(phrases[i], mine)) order.push_back(i);
    if (order.empty()) return;
    // The reader only moves forward, so phrases have to be visited by their start, whatever their
    // order in the record.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return phrases[a].start < phrases[b].start; });
    auto reader = screenrec::WavSampleReader::open(track, screenrec::WavLength::OnDisk);
    if (!reader) return;
    std::uint64_t at = 0;
    std::vector<float> samples;
    for (const std::size_t index : order) {
        const auto& phrase = phrases[index];
        const std::uint64_t first = track_sample_at(phrase.start);
        // An end before the start gives an empty range, and an overlong phrase is cut at 120 s:
        // one from 10 s to 500 s covers samples 160000 to 2080000.
        const std::uint64_t end = std::clamp(track_sample_at(phrase.end), first, first + kLongestPhrase);
        // `at` is the number of samples already read and carries over between phrases; it must
        // grow only with a successful read, or later cuts would drift off their times.
        for (; at < first && reader->next(); ++at) {
        }
        samples.clear();
        for (; at < end; ++at) {
            const auto sample = reader->next();
            if (!sample) break;
            samples.push_back(static_cast<float>(*sample) / kPcmScale);
        }
        // Nothing was read, for instance because the track ends before the phrase starts.
        if (samples.empty()) continue;
        const auto crop = phrase_crop(samples);
        auto voice = embedder.embed(
                diar::PhraseAudio{std::vector<float>(crop.begin(), crop.end()), index, phrase.start, phrase.end, mine});
        if (voice)
            out.push_back(std::move(voice).value());
        else
            logs::warn(std::string(log_word) + "голос фразы не посчитан: " + voice.error());
    }
}

}  // namespace

void add_track_voices(const std::filesystem::path& file, const std::filesystem::path& mic,
                      const std::optional<std::filesystem::path>& sys, bool is_call) {
    const std::string log_word = log_prefix(is_call);
    const auto record = callvoices::load(file);
    if (!record) return;
    const auto& kept = record->phrases;
    // Runs before the models are opened, so a record with nothing to do costs only its loading.
    // One phrase with a filled `cl` is enough to leave the whole record alone.
    if (std::none_of(kept.begin(), kept.end(), [](const callvoices::CallPhrase& p) { return !p.text.empty(); }) ||
        std::any_of(kept.begin(), kept.end(), [](const callvoices::CallPhrase& p) { return !p.cl.empty(); }))
        return;
    const auto files = checked_voice_models(is_call);
    if (!files) return;
    auto embedder = diar::PhraseEmbedder::open(files->embedder_a, files->embedder_b);
    if (!embedder) {
        logs::warn(log_word + "голоса считать нечем (" + embedder.error() + ") — оставляем «Вы / Собеседник»");
        return;
    }
    // Both sides are embedded from this one list and it is also what gets written, so the indexes
    // in `voices` match; filtering or reordering it in between would give voices to the wrong
    // phrases.
    const auto phrases = recorded_phrases(*record).phrases;
    std::vector<diar::PhraseVoice> voices;
    embed_side(*embedder, mic, phrases, true, log_word, voices);
    if (sys) embed_side(*embedder, *sys, phrases, false, log_word, voices);
    // With no vector computed, the record isn't rewritten.
    if (voices.empty()) return;
    write_voice_record(file, record->duration_sec, phrases, voices);
    logs::info(log_word + "голоса фраз посчитаны по дорожкам оборванной записи — " + std::to_string(voices.size()) +
               " из " + std::to_string(phrases.size()) + " (" + file.string() + ")");
}

}  // namespace calls
