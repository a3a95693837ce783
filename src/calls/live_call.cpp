#include "calls/live_call.h"

#include "calls/live_phrases.h"

namespace calls {

bool LiveCall::take(bool mic, std::span<const float> samples, const WaitStep& wait_step) {
    Side& side = mic ? mic_ : far_;
    auto phrase = phrases::segment_push(side.segmenter, samples);
    side.position += samples.size();
    if (!phrase) return false;
    recognise(mic, std::move(*phrase), wait_step);
    return true;
}

void LiveCall::cut_at_pause(bool mic, const WaitStep& wait_step) {
    Side& side = mic ? mic_ : far_;
    if (!side.segmenter.collecting) return;
    if (auto phrase = phrases::flush(side.segmenter)) recognise(mic, std::move(*phrase), wait_step);
}

void LiveCall::flush() {
    const WaitStep nothing = [] {};
    cut_at_pause(true, nothing);
    cut_at_pause(false, nothing);
}

void LiveCall::recognise(bool mic, std::vector<float> phrase, const WaitStep& wait_step) {
    const Side& side = mic ? mic_ : far_;
    if (!live_transcribe_phrase(*live_, phrases_, voices_.get(), mic ? "me" : "them", std::move(phrase), side.position,
                                wait_step, is_call_))
        ++lost_;
}

std::vector<diar::PhraseVoice> LiveCall::finish_voices() {
    if (!voices_) return {};
    auto voices = voices_->finish();
    voices_.reset();
    return voices;
}

}  // namespace calls
