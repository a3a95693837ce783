/*
 * Runs one dictation on the calling thread, from audio blocks to delivered text. Blocks feed the
 * level meter and the segmenter; a closed phrase is recognised and committed, while an open one
 * gets occasional previews. When the loop ends, finish picks the final text, from one pass over
 * all kept speech or from the committed phrases plus the tail, and deliver puts it into the
 * target. Recognition blocks the loop, so no block is taken meanwhile. Failures become log lines
 * and state events.
 */
#include "dictation/session_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "dictation/history.h"
#include "dictation/inject.h"
#include "dictation/level_meter.h"
#include "dictation/state_event.h"
#include "events/events.h"
#include "lib/text.h"
#include "live_asr/recognize.h"
#include "logs/log.h"
#include "normalize/normalize.h"
#include "phrases/segmenter.h"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr float kRate = 16000.0f;
constexpr auto kBlockWait = 120ms;
constexpr auto kLevelPace = 90ms;
constexpr std::chrono::seconds kPhraseLimit{60};
constexpr std::chrono::seconds kInterimLimit{20};
constexpr auto kInterimPace = 700ms;
// At 16000 samples a second a preview covers at most the last 12 s, and kInterimMin asks for half
// a second.
constexpr std::size_t kInterimMax = 192000;
constexpr std::size_t kInterimMin = 8000;
constexpr float kInterimRtf = 0.25f;
constexpr float kFullSpeechMaxSec = 300.0f;
constexpr float kLeastSpeechSec = 0.35f;
constexpr float kUnmeasuredRtf = 0.05f;
constexpr float kFinalPassMaxSec = 8.0f;

const char* const kNothingHeard = "Ничего не услышал";

std::string whole_seconds(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

std::vector<std::string> texts_of(const std::vector<asr::Word>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// Empty text also counts as a sentence start, so the first phrase is treated like one after a full
// stop.
bool starts_sentence(const std::string& committed) {
    const auto t = text::trim(committed);
    return t.empty() || t.ends_with(".") || t.ends_with("!") || t.ends_with("?") || t.ends_with("…");
}

void append_text(std::string& committed, const std::string& t) {
    committed = committed.empty() ? t : committed + " " + t;
}

// Zero means the speed is not measured yet; previews are allowed then, which lets a first one run.
bool interim_affordable(float rtf) { return rtf == 0.0f || rtf <= kInterimRtf; }

// Keeps references to the engine, stop flag, settings and target, so the caller's objects must
// outlive it.
class Run {
public:
    // With live insertion the phrases are already in the window, so speech is not kept for a final
    // pass that could word them differently.
    Run(live_asr::LiveAsr& live, const std::atomic<bool>& stop, const RunSettings& settings,
        const std::optional<TargetWindow>& target)
        : live_(live), stop_(stop), settings_(settings), target_(target), keep_full_(!settings.live_insert) {
        // Room for 8 s of speech before the first reallocation.
        full_.reserve(128000);
        const auto now = Clock::now();
        began_ = last_speech_ = last_level_ = last_interim_ = now;
    }

    std::string run(audio_in::DictationChannel& samples) {
        for (;;) {
            if (stop_.load()) break;
            const float since_start = static_cast<float>(Seconds(Clock::now() - began_).count());
            if (settings_.max_sec > 0.0f && since_start > settings_.max_sec) {
                logs::warn("диктовка: достигнут потолок длительности из настроек");
                break;
            }
            // last_speech_ starts at construction, so a run in which nobody speaks closes after
            // the same time.
            if (Seconds(Clock::now() - last_speech_).count() >= settings_.idle_stop_sec) {
                logs::info("диктовка: закрыл сессию после " + whole_seconds(settings_.idle_stop_sec) + " с тишины");
                break;
            }
            // The wait is bounded so that the stop flag and both time limits are checked even when
            // no audio arrives.
            auto block = samples.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(kBlockWait));
            if (!block) {
                // The end of the feed is looked at only after a wait that brought nothing; a
                // received block is handled first.
                if (samples.finished()) break;
                continue;
            }
            handle_block(*block);
        }
        return finish();
    }

private:
    void handle_block(const std::vector<float>& block) {
        meter_.push_block(block);
        // Building an event moves the meter's floors and heights, so the pace also sets how fast
        // the bands react.
        if (Clock::now() - last_level_ >= kLevelPace) {
            last_level_ = Clock::now();
            try {
                events::emit("dictation:level", meter_.make_event());
            } catch (...) {
                // The orb misses one frame; the run goes on.
            }
        }
        // Read before the push, which may close the phrase: its last block must still count as
        // speech.
        const bool was_open = segmenter_.collecting;
        auto phrase = phrases::segment_push(segmenter_, block);
        if (was_open || phrase) note_speech(block);
        if (phrase)
            commit(std::move(*phrase));
        else
            interim_pass();
    }

    // Resets the idle clock, counts the speech and keeps its audio for the final pass. Past 300 s,
    // or 4,800,000 samples, the audio is dropped for good and the final text comes from the
    // phrases.
    void note_speech(const std::vector<float>& block) {
        last_speech_ = Clock::now();
        speech_samples_ += block.size();
        if (!keep_full_) return;
        if (static_cast<float>(speech_samples_) / kRate > kFullSpeechMaxSec) {
            // Swapping with an empty vector releases the memory; clear() would keep the capacity.
            std::vector<float>().swap(full_);
            keep_full_ = false;
            return;
        }
        full_.insert(full_.end(), block.begin(), block.end());
    }

    void insert_live(const std::string& t) {
        if (!target_) return;
        // The joining space goes in front, matching append_text, so window and committed text stay
        // alike.
        const std::string piece = committed_.empty() ? t : " " + t;
        if (auto pasted = inject::paste_via_clipboard(piece, *target_); !pasted) {
            logs::warn("живой ввод не удался: " + pasted.error());
            // One failure is enough for deliver to report the whole run as not inserted.
            live_failures_ += 1;
        }
    }

    void commit(std::vector<float> phrase) {
        // Passes a copy, because the retry on the next line needs the samples again and may then
        // move them.
        auto answer = live_asr::recognize_timed(live_, phrase, kPhraseLimit);
        if (!answer) answer = live_asr::recognize_timed(live_, std::move(phrase), kPhraseLimit);
        if (!answer) {
            logs::warn("фраза не распозналась даже повторно: " + answer.error());
            // The phrase is missing from committed_, but a final pass over the kept speech can
            // still recover it.
            return;
        }
        const auto t = normalize::normalize_text(texts_of(*answer), settings_.commands, starts_sentence(committed_));
        if (!t.empty()) {
            // Must precede append_text: insert_live looks at committed_ to decide on the leading
            // space.
            if (settings_.live_insert) insert_live(t);
            append_text(committed_, t);
        }
        interim_.clear();
        emit_state(Phase::Listening, committed_, "", "", target_);
    }

    // Previews the open phrase without touching committed_ or the window. It gives way when the
    // engine is busy or slower than a quarter of real time, since the loop stands still during
    // recognition.
    void interim_pass() {
        if (Clock::now() - last_interim_ < kInterimPace || !segmenter_.collecting) return;
        const auto& open = segmenter_.samples;
        if (open.size() < kInterimMin) return;
        // Set before the busy and speed checks, so a refused attempt also waits a full 700 ms.
        last_interim_ = Clock::now();
        if (live_.busy->load()) return;
        const float rtf = live_.rtf->read();
        if (!interim_affordable(rtf)) return;
        // An open phrase of 200000 samples starts at 8000, leaving the newest 192000.
        const std::size_t from = open.size() > kInterimMax ? open.size() - kInterimMax : 0;
        auto answer = live_asr::recognize_timed(
                live_, std::vector<float>(open.begin() + static_cast<long>(from), open.end()), kInterimLimit);
        if (!answer) return;
        interim_ = normalize::normalize_text(texts_of(*answer), settings_.commands, true);
        emit_state(Phase::Listening, committed_, interim_, "", target_);
    }

    // Returns the committed text joined with the last, unfinished phrase. If the tail is absent,
    // fails or normalises to nothing, the committed text stands alone.
    std::string recognize_tail(std::optional<std::vector<float>> tail) {
        if (!tail) return committed_;
        auto answer = live_asr::recognize_timed(live_, std::move(*tail), kPhraseLimit);
        if (!answer) {
            logs::warn("хвост фразы не распознался: " + answer.error());
            return committed_;
        }
        const auto t = normalize::normalize_text(texts_of(*answer), settings_.commands, starts_sentence(committed_));
        if (t.empty()) return committed_;
        if (settings_.live_insert) insert_live(t);
        return committed_.empty() ? t : committed_ + " " + t;
    }

    std::string final_text(std::optional<std::vector<float>> tail, float speech_sec) {
        const float rtf = live_.rtf->read();
        // An unmeasured engine is taken at 0.05: 100 s of speech gives 5 s and allows the full
        // pass, while 200 s gives 10 s and does not.
        const float estimate = (rtf > 0.0f ? rtf : kUnmeasuredRtf) * speech_sec;
        if (keep_full_ && estimate <= kFinalPassMaxSec && !full_.empty()) {
            // Six times the estimate, held between 120 and 900 s: an estimate of 5 s gives 30,
            // raised to 120.
            const auto limit =
                    std::chrono::seconds(static_cast<long long>(std::clamp(6.0f * estimate, 120.0f, 900.0f)));
            // Gives full_ away; after a failure the phrases and the tail still provide a text.
            auto answer = live_asr::recognize_timed(live_, std::move(full_), limit);
            if (answer) return normalize::normalize_text(texts_of(*answer), settings_.commands, true);
            logs::warn("финальный прогон не удался: " + answer.error());
        }
        return recognize_tail(std::move(tail));
    }

    std::string finish() {
        // Takes the phrase still open when the loop stopped; without this its words would be lost
        // to the phrase path.
        auto tail = phrases::flush(segmenter_);
        const float speech_sec = static_cast<float>(speech_samples_) / kRate;
        // Below 0.35 s, or 5600 samples, nothing is recognised and the run ends as heard nothing.
        if (speech_sec < kLeastSpeechSec) {
            emit_state(Phase::Done, "", "", kNothingHeard, target_);
            return "";
        }
        emit_state(Phase::Thinking, committed_, interim_, "", target_);
        const auto text = final_text(std::move(tail), speech_sec);
        if (text::trim(text).empty()) {
            emit_state(Phase::Done, "", "", kNothingHeard, target_);
            return "";
        }
        if (settings_.in_app) {
            // An in-app run hands its text over through this event: no clipboard, no paste, no
            // history entry.
            emit_state(Phase::Done, text, "", "", std::nullopt);
            return text;
        }
        deliver(text, speech_sec);
        return text;
    }

    // Ends the run with one Done or Failed state and one history entry, whose last argument tells
    // whether the text reached the window.
    void deliver(const std::string& text, float speech_sec) {
        if (settings_.clipboard) {
            // Done before the paste, which restores the clipboard's earlier text: that is then
            // this same text, so it remains there.
            if (auto put = inject::clipboard_insert(text); !put) logs::warn("буфер обмена: " + put.error());
        }
        if (!target_) {
            keep_on_clipboard(text);
            emit_state(Phase::Failed, text, "", "Не нашёл активное окно", std::nullopt);
            add_history(text, std::nullopt, speech_sec, false);
            return;
        }
        if (settings_.live_insert) {
            // Every phrase had to reach the window for the run to count as inserted.
            if (live_failures_ > 0) {
                keep_on_clipboard(text);
                emit_state(Phase::Failed, text, "", "Не вставилось: часть фраз не дошла до окна", target_);
                add_history(text, target_, speech_sec, false);
                return;
            }
            emit_state(Phase::Done, text, "", "", target_);
            add_history(text, target_, speech_sec, true);
            return;
        }
        if (auto pasted = inject::paste_via_clipboard(text, *target_); !pasted) {
            logs::warn("вставка не удалась: " + pasted.error());
            keep_on_clipboard(text);
            emit_state(Phase::Failed, text, "", "Не вставилось: " + pasted.error(), target_);
            add_history(text, target_, speech_sec, false);
            return;
        }
        emit_state(Phase::Done, text, "", "", target_);
        add_history(text, target_, speech_sec, true);
    }

    // Text that did not reach its window stays on the clipboard for the user,
    // whatever the clipboard setting says.
    void keep_on_clipboard(const std::string& text) {
        // With the setting on, deliver has already put the text there.
        if (settings_.clipboard) return;
        if (auto put = inject::clipboard_insert(text); !put) logs::warn("буфер обмена: " + put.error());
    }

    live_asr::LiveAsr& live_;
    const std::atomic<bool>& stop_;
    const RunSettings& settings_;
    const std::optional<TargetWindow>& target_;
    phrases::PhraseSegmenter segmenter_;
    LevelMeter meter_;
    std::string committed_;
    // The latest preview; cleared by a commit and shown once more while the final text is worked
    // out.
    std::string interim_;
    std::uint64_t speech_samples_ = 0;
    // Speech audio for the final pass; stays empty with live insertion.
    std::vector<float> full_;
    bool keep_full_;
    int live_failures_ = 0;
    Clock::time_point began_, last_speech_, last_level_, last_interim_;
};

}  // namespace

std::string session_loop(live_asr::LiveAsr& live, audio_in::DictationChannel& samples, const std::atomic<bool>& stop,
                         const RunSettings& settings, const std::optional<TargetWindow>& target) {
    Run run(live, stop, settings, target);
    return run.run(samples);
}

}  // namespace dictation
