/*
 * Turns the samples of one ended phrase into text and spreads the result. live_transcribe_phrase
 * gets the text from recognise_phrase_text, appends it to the caller's phrase list, queues the
 * same samples to the voice thread if there is one, then emits the line. emit_call_state reads
 * that list again for the progress event. Nothing is kept here between calls: the list and the
 * voice thread belong to the caller.
 */
#include "calls/live_phrases.h"

#include <cmath>

#include "calls/calls.h"
#include "events/events.h"
#include "lib/text.h"
#include "live_asr/recognize.h"
#include "logs/log.h"
#include "normalize/normalize.h"

namespace calls {
namespace {

// Samples per second: dividing a sample count by it gives seconds.
constexpr float kRate = 16000.0f;

std::vector<std::string> texts_of(const std::vector<asr::Word>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// JSON has no notation for NaN or infinity, so such a time goes out as null.
nlohmann::json finite_or_null(float value) { return std::isfinite(value) ? nlohmann::json(value) : nullptr; }

}  // namespace

std::optional<std::string> recognise_phrase_text(live_asr::LiveAsr& live, const std::vector<float>& samples,
                                                 const std::function<void()>& wait_step, bool is_call) {
    const std::string word = log_prefix(is_call);
    auto answer = asr_worker::recognize_with_timeout(live, samples, wait_step);
    if (!answer) {
        logs::warn(word + "фраза не распозналась, пробую ещё раз: " + answer.error());
        answer = asr_worker::recognize_with_timeout(live, samples, wait_step);
        if (!answer) {
            logs::warn(word + "фраза не распозналась даже повторно: " + answer.error());
            return std::nullopt;
        }
    }
    std::string phrase_text = normalize::normalize_text(texts_of(*answer), false, true);
    // Blank text is a success with nothing in it; only nullopt tells the caller that the phrase
    // was lost.
    if (text::trim(phrase_text).empty()) return std::string();
    return phrase_text;
}

bool live_transcribe_phrase(live_asr::LiveAsr& live, std::vector<LivePhrase>& phrases, CallVoiceThread* voices,
                            const std::string& side, std::vector<float> samples, std::uint64_t position,
                            const std::function<void()>& wait_step, bool is_call) {
    const std::uint64_t end = position;
    // The subtraction is unsigned and would wrap if the position were smaller than the phrase, so
    // the start stops at 0. Position 48000 with 16000 samples gives 32000, which is 2.0 s to 3.0
    // s.
    const std::uint64_t start = end >= samples.size() ? end - samples.size() : 0;
    auto phrase_text = recognise_phrase_text(live, samples, wait_step, is_call);
    if (!phrase_text) return false;
    if (phrase_text->empty()) return true;
    const float start_sec = static_cast<float>(start) / kRate;
    const float end_sec = static_cast<float>(end) / kRate;
    // Read before push_back, so it is the place the new phrase is about to take; the voice thread
    // gets it to tie a voice to its phrase.
    const std::uint64_t index = phrases.size();
    phrases.push_back({std::move(*phrase_text), side, start_sec, end_sec});
    if (voices) voices->send(samples, index, start_sec, end_sec, side == "me");
    // The text was moved into the list above, so it has to be read back from there.
    events::emit("call:line", {{"side", side}, {"text", phrases.back().text}, {"at", finite_or_null(start_sec)}});
    return true;
}

void emit_call_state(std::uint64_t elapsed_sec, const std::vector<LivePhrase>& phrases, std::uint32_t voices,
                     std::uint64_t video_bytes) {
    // back() on an empty list is undefined, hence the empty strings until the first phrase.
    const bool any = !phrases.empty();
    events::emit("call:state", {{"elapsed_sec", elapsed_sec},
                                {"video_bytes", video_bytes},
                                {"lines", phrases.size()},
                                {"last", any ? phrases.back().text : ""},
                                {"last_side", any ? phrases.back().side : ""},
                                {"voices", voices}});
}

}  // namespace calls
