#pragma once
// The recording engine's side of a call's voices: the phrase list entry, the
// call-voice thread it runs while recording, and the call voice record it
// writes beside the finished recording.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "diar/call_voices.h"
#include "models/catalog.h"
#include "store/call_voices.h"
#include "lib/channel.h"

namespace calls {

// One recognised phrase of a call; its position in the call's list is its index.
struct LivePhrase {
    std::string text;
    std::string side;  // "me" for the microphone, "them" for the call's sound
    float start = 0.0f;
    float end = 0.0f;
};

// A phrase of the microphone's side.
inline bool is_mine(const LivePhrase& p) { return p.side == "me"; }

// The three diarisation model files when they are installed and pass their
// check; otherwise logs why, as of a call or of a screen recording, and gives
// nothing.
std::optional<models::DiarFiles> checked_voice_models(bool is_call);

// The thread "vl-call-voices" of one call recording.
class CallVoiceThread {
public:
    // Starts the thread when checked_voice_models gives the models; otherwise
    // gives nothing (the call is then recorded without voices).
    static std::unique_ptr<CallVoiceThread> start(bool is_call);

    ~CallVoiceThread();
    CallVoiceThread(const CallVoiceThread&) = delete;
    CallVoiceThread& operator=(const CallVoiceThread&) = delete;

    // Queues one phrase, cut to its middle 80000 samples; never waits. A
    // phrase sent after the thread ended is dropped.
    void send(std::span<const float> samples, std::uint64_t index, float start, float end, bool is_me);

    // The live count of distinct voices, for "call:state".
    std::uint32_t voice_count() const { return count_->load(); }

    // Closes the queue, waits for the thread to work through it, and gives its
    // phrase voices (none when it crashed). Call once.
    std::vector<diar::PhraseVoice> finish();

private:
    CallVoiceThread() = default;
    std::shared_ptr<lib::Channel<diar::PhraseAudio>> channel_;
    std::shared_ptr<std::atomic<std::uint32_t>> count_;
    std::shared_ptr<std::optional<std::vector<diar::PhraseVoice>>> result_;
    std::thread thread_;
};

// The samples a phrase is embedded from: all of them up to 80000, else the
// middle 80000 (from n/2 - 40000).
std::span<const float> phrase_crop(std::span<const float> samples);

// Writes the call voice record beside the media file: every phrase in order,
// with the vectors of the voice whose index is the phrase's position. A
// failure is logged and never stops the post-call work.
void write_voice_record(const std::filesystem::path& media, float duration_sec, const std::vector<LivePhrase>& phrases,
                        const std::vector<diar::PhraseVoice>& voices);

// A voice record's phrases and the voices of those that have both vectors,
// as the call had them: a side other than "me" is the other side.
struct RecordedPhrases {
    std::vector<LivePhrase> phrases;
    std::vector<diar::PhraseVoice> voices;
};
RecordedPhrases recorded_phrases(const callvoices::CallVoices& record);

}  // namespace calls
