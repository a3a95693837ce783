#include "calls/track_tail.h"

#include <algorithm>
#include <string>
#include <vector>

#include "calls/call_voices.h"
#include "calls/calls.h"
#include "calls/live_phrases.h"
#include "calls/work_wav.h"
#include "dictation/dictation.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "phrases/segmenter.h"
#include "screenrec/wav_reader.h"
#include "store/call_voices.h"

namespace calls {
namespace {

// The work tracks are written at the recording engine's rate.
constexpr float kTailTrackRate = static_cast<float>(kWorkRate);
constexpr float kTailPcmScale = 32768.0f;
constexpr std::size_t kTailBlock = 512;
// Live recognition keeps within this of the call: a phrase of 20 s at most
// and its recognition's two tries of 60 s. A side's sound older than that at
// the last checkpoint, with no phrase kept after it, was heard as nothing.
constexpr float kUnkeptSpan = 180.0f;

bool tail_has_text(const std::vector<LivePhrase>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [](const LivePhrase& p) { return !p.text.empty(); });
}

float last_end_of(const std::vector<LivePhrase>& phrases, bool mine) {
    float end = 0.0f;
    for (const auto& p : phrases)
        if (is_mine(p) == mine) end = std::max(end, p.end);
    return end;
}

std::uint64_t tail_sample_at(float seconds) {
    return seconds > 0.0f ? static_cast<std::uint64_t>(static_cast<double>(seconds) * kTailTrackRate) : 0;
}

// The side's phrases from `from_sec` of its track to its end, timed on the
// track, cut as live recognition cuts them. False when a phrase was lost to
// recognition (no engine, no model): the rest is not tried.
bool recognise_from(live_asr::LiveAsr& live, const std::filesystem::path& track, float from_sec, bool mine,
                    bool is_call, std::vector<LivePhrase>& out) {
    auto reader = screenrec::WavSampleReader::open(track, screenrec::WavLength::OnDisk);
    if (!reader) return true;
    const std::uint64_t first = tail_sample_at(from_sec);
    std::uint64_t at = 0;
    for (; at < first && reader->next(); ++at) {
    }
    phrases::PhraseSegmenter segmenter;
    const auto take = [&](std::optional<std::vector<float>> phrase) {
        if (!phrase) return true;
        const auto text = recognise_phrase_text(
                live, *phrase, [] {}, is_call);
        if (!text) return false;
        if (!text->empty())
            out.push_back({*text, mine ? "me" : "them", static_cast<float>(at - phrase->size()) / kTailTrackRate,
                           static_cast<float>(at) / kTailTrackRate});
        return true;
    };
    std::vector<float> block;
    block.reserve(kTailBlock);
    for (;;) {
        const auto sample = reader->next();
        if (sample) {
            block.push_back(static_cast<float>(*sample) / kTailPcmScale);
            ++at;
        }
        if (block.size() == kTailBlock || (!sample && !block.empty())) {
            if (!take(phrases::segment_push(segmenter, block))) return false;
            block.clear();
        }
        if (!sample) break;
    }
    return take(phrases::flush(segmenter));
}

// What one recognition of a call's tracks came to.
struct SidesHeard {
    std::size_t added = 0;  // phrases that hold text
    bool whole = false;     // every phrase was recognised
};

// Recognises each side's track from its own point on and keeps the phrases
// heard beside those of `phrases` in the record beside `file`, logging
// `heard` and their count; nothing when no engine could be asked.
std::optional<SidesHeard> recognise_sides(const std::filesystem::path& file, const std::filesystem::path& mic,
                                          const std::optional<std::filesystem::path>& sys, bool is_call,
                                          std::vector<LivePhrase> phrases, float duration, float mic_from,
                                          float sys_from, const char* heard) {
    if (!lib::states().has<dictation::Dictation>()) return std::nullopt;
    const auto live = lib::states().get<dictation::Dictation>().live;
    if (!live) return std::nullopt;
    const auto kept = phrases.size();
    SidesHeard out;
    out.whole = recognise_from(*live, mic, mic_from, true, is_call, phrases);
    if (out.whole && sys) out.whole = recognise_from(*live, *sys, sys_from, false, is_call, phrases);
    out.added = phrases.size() - kept;
    if (out.added == 0) return out;
    for (const auto& p : phrases) duration = std::max(duration, p.end);
    write_voice_record(file, duration, phrases, {});
    logs::info(std::string(log_prefix(is_call)) + heard + std::to_string(out.added) + " (" + file.string() + ")");
    return out;
}

}  // namespace

void add_track_tail_phrases(const std::filesystem::path& file, const std::filesystem::path& mic,
                            const std::optional<std::filesystem::path>& sys, bool is_call) {
    const auto record = callvoices::load(file);
    if (!record) return;
    auto phrases = recorded_phrases(*record).phrases;
    if (!tail_has_text(phrases)) return;
    const auto from = [&](bool mine) {
        return std::max(last_end_of(phrases, mine), record->duration_sec - kUnkeptSpan);
    };
    const float mic_from = from(true);
    const float sys_from = from(false);
    const auto heard = recognise_sides(file, mic, sys, is_call, std::move(phrases), record->duration_sec, mic_from,
                                       sys_from, "конец оборванной записи распознан по дорожкам — фраз: ");
    if (heard && !heard->whole)
        logs::warn(std::string(log_prefix(is_call)) + "конец оборванной записи не распознался — в тексте его нет (" +
                   file.string() + ")");
}

bool recognise_whole_tracks(const std::filesystem::path& file, const std::filesystem::path& mic,
                            const std::optional<std::filesystem::path>& sys, float duration, bool is_call) {
    const auto heard = recognise_sides(file, mic, sys, is_call, {}, duration, 0.0f, 0.0f,
                                       "запись без файла голосов распознана по дорожкам сторон — фраз: ");
    if (!heard || heard->added == 0) return false;
    if (!heard->whole)
        logs::warn(std::string(log_prefix(is_call)) +
                   "запись без файла голосов распознана по дорожкам не вся — в тексте нет части (" + file.string() +
                   ")");
    return true;
}

}  // namespace calls
