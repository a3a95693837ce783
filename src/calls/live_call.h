#pragma once
// The live side of a recording: both sides cut into phrases, each phrase
// recognised as it ends, its voice computed on the call's voice thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "calls/call_voices.h"
#include "diar/call_cluster.h"
#include "live_asr/live_engine.h"
#include "phrases/segmenter.h"

namespace calls {

class LiveCall {
public:
    using WaitStep = std::function<void()>;

    // Its log lines are of a call or of a screen recording.
    LiveCall(std::shared_ptr<live_asr::LiveAsr> live, bool is_call) : live_(std::move(live)), is_call_(is_call) {}

    // The voice thread, when the diarisation models are there.
    void start_voices() { voices_ = CallVoiceThread::start(is_call_); }

    // One chunk of a side outside a pause; true when it ended a phrase.
    bool take(bool mic, std::span<const float> samples, const WaitStep& wait_step);
    // A chunk of the side fell into a pause: its phrase so far is recognised
    // when long enough.
    void cut_at_pause(bool mic, const WaitStep& wait_step);
    // The end: both pending phrases, the microphone's first.
    void flush();

    const std::vector<LivePhrase>& phrases() const { return phrases_; }
    std::uint32_t voice_count() const { return voices_ ? voices_->voice_count() : 0; }
    // Phrases lost to recognition errors.
    std::size_t lost() const { return lost_; }

    // Waits for the voice thread; its phrase voices, none without one. Once.
    std::vector<diar::PhraseVoice> finish_voices();
    std::vector<LivePhrase> take_phrases() { return std::move(phrases_); }

private:
    struct Side {
        phrases::PhraseSegmenter segmenter;
        std::uint64_t position = 0;  // samples received outside pauses
    };

    void recognise(bool mic, std::vector<float> phrase, const WaitStep& wait_step);

    std::shared_ptr<live_asr::LiveAsr> live_;
    bool is_call_;
    std::unique_ptr<CallVoiceThread> voices_;
    Side mic_;
    Side far_;
    std::vector<LivePhrase> phrases_;
    std::size_t lost_ = 0;
};

}  // namespace calls
