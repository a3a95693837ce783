/*
 * Carries a call's phrases from recording to the voice record and back. A recording starts the
 * thread once the model files pass their check, sends phrases through the channel, then calls
 * finish, which closes the channel, joins and takes the result. The record joins phrases and
 * voices by one key: a voice's index is its phrase's position in the list.
 */
#include "calls/call_voices.h"

#include <unordered_map>

#include "calls/calls.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "storage/fsutil.h"
#include "store/call_voices.h"

namespace calls {

namespace {
void warn_no_voices(bool is_call) {
    logs::warn(std::string(log_prefix(is_call)) + "модели голосов не скачаны — запись останется «Вы / Собеседник»");
}
}  // namespace

std::optional<models::DiarFiles> checked_voice_models(bool is_call) {
    const auto files = models::diar_model_files();
    if (!files) {
        warn_no_voices(is_call);
        return std::nullopt;
    }
    // All three files are checked although the voice thread takes only the two embedders; one
    // failed check refuses the whole set.
    for (const auto& file : {files->segmentation, files->embedder_a, files->embedder_b}) {
        if (auto checked = models::verify_model_file(file); !checked) {
            logs::error(recording_word(is_call) + " без голосов: " + checked.error());
            warn_no_voices(is_call);
            return std::nullopt;
        }
    }
    return files;
}

std::unique_ptr<CallVoiceThread> CallVoiceThread::start(bool is_call) {
    const auto files = checked_voice_models(is_call);
    if (!files) return nullptr;
    std::unique_ptr<CallVoiceThread> t(new CallVoiceThread());
    t->channel_ = std::make_shared<lib::Channel<diar::PhraseAudio>>();
    t->count_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    t->result_ = std::make_shared<std::optional<std::vector<diar::PhraseVoice>>>();
    try {
        // The lambda holds its own shared pointers to the channel, count and result, so it never
        // reaches through the CallVoiceThread object.
        t->thread_ =
                lib::spawn_thread("vl-call-voices", [channel = t->channel_, count = t->count_, result = t->result_,
                                                     speaker3d = files->embedder_a, wespeaker = files->embedder_b] {
                    *result = diar::embed_call_phrases(*channel, speaker3d, wespeaker, *count);
                });
    } catch (const std::system_error&) {
        // No thread was attached, so destroying `t` here neither closes the channel nor joins.
        warn_no_voices(is_call);
        return nullptr;
    }
    return t;
}

// Covers a recording dropped without finish(); after finish() the thread is no longer joinable and
// nothing happens here.
CallVoiceThread::~CallVoiceThread() {
    if (thread_.joinable()) {
        channel_->close();
        thread_.join();
    }
}

void CallVoiceThread::send(std::span<const float> samples, std::uint64_t index, float start, float end, bool is_me) {
    // The crop is only a view of the caller's samples, so they are copied into a vector before
    // they cross to the thread.
    const auto crop = phrase_crop(samples);
    (void)channel_->send(diar::PhraseAudio{std::vector<float>(crop.begin(), crop.end()), index, start, end, is_me});
}

std::vector<diar::PhraseVoice> CallVoiceThread::finish() {
    channel_->close();
    if (thread_.joinable()) thread_.join();
    // Read only after the join, which orders the thread's write before it; the result has no lock
    // of its own. An unset result means the thread never stored one.
    if (!result_->has_value()) return {};
    return std::move(**result_);
}

std::span<const float> phrase_crop(std::span<const float> samples) {
    constexpr std::size_t kMax = 80000;
    if (samples.size() <= kMax) return samples;
    // For 100000 samples this starts at 50000 - 40000 = 10000 and ends before 90000.
    return samples.subspan(samples.size() / 2 - kMax / 2, kMax);
}

void write_voice_record(const std::filesystem::path& media, float duration_sec, const std::vector<LivePhrase>& phrases,
                        const std::vector<diar::PhraseVoice>& voices) {
    std::unordered_map<std::uint64_t, const diar::PhraseVoice*> by_index;
    // The map points into `voices`, which outlives it; for a repeated index the first voice wins.
    for (const auto& v : voices) by_index.emplace(v.index, &v);
    callvoices::CallVoices record;
    record.duration_sec = duration_sec;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const auto& p = phrases[i];
        callvoices::CallPhrase out{p.side, p.start, p.end, p.text, {}, {}};
        // A phrase without a voice is still written, with empty vectors, so positions stay
        // unbroken.
        if (const auto it = by_index.find(i); it != by_index.end()) {
            out.cl = it->second->cl;
            out.xv = it->second->xv;
        }
        record.phrases.push_back(std::move(out));
    }
    const auto text = callvoices::render(record);
    if (!text) {
        logs::warn("созвон: разметка голосов не собралась: " + text.error());
        return;
    }
    if (auto written = fsutil::write_atomic(callvoices::record_path(media), *text); !written)
        logs::warn("созвон: разметка голосов не сохранена: " + written.error().message());
}

RecordedPhrases recorded_phrases(const callvoices::CallVoices& record) {
    RecordedPhrases out;
    for (const auto& p : record.phrases) {
        // The index is taken before the phrase is pushed, so it equals that phrase's position: if
        // phrase 0 lacks a vector and phrase 1 has both, the first voice gets index 1.
        if (!p.cl.empty() && !p.xv.empty()) out.voices.push_back({p.cl, p.xv, out.phrases.size()});
        out.phrases.push_back({p.text, p.side == "me" ? "me" : "them", p.start, p.end});
    }
    return out;
}

}  // namespace calls
