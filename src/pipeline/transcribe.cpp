/*
 * Runs one recording through decoding, recognition and optional speaker separation, and assembles
 * the transcript from the results. The pipeline outlives the call: the engine, its model id and
 * its language are compared with the current settings for each file and reloaded on a mismatch. A
 * pending GPU measurement has to come before that comparison, because it may change which engine
 * the pipeline holds. The cancel flag is read again between stages, and a raised flag is reported
 * as a typed cancellation rather than as an engine error.
 */
#include "pipeline/transcribe.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "asr/labels.h"
#include "config/config.h"
#include "diar/diarize.h"
#include "diar/mic_side_spans.h"
#include "models/catalog.h"
#include "pipeline/assembly.h"

namespace pipeline {
namespace {

constexpr std::size_t kDetectSamples = 384000;
constexpr auto kWordsEventGap = std::chrono::milliseconds(250);

// Order is preference: the first entry that is installed and supports the language is taken.
constexpr const char* kRuModels[] = {"tolvik-ml/gigaam-v4-rnnt-onnx", "dovrast/gigaam-v3-onnx",
                                     "dovrast/parakeet-tdt-0.6b-v3-onnx", "whisper-large-v3-turbo", "whisper-base"};
constexpr const char* kEnModels[] = {"tolvik-ml/gigaam-v4-rnnt-onnx", "dovrast/parakeet-tdt-0.6b-v3-onnx",
                                     "whisper-large-v3-turbo", "whisper-base", "dovrast/parakeet-tdt-0.6b-v2-onnx"};

// Next code point of UTF-8 text; malformed bytes count as one non-letter.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xD0 >> 5 is 0x6, so two bytes. A stray
    // continuation byte or a sequence cut off by the end of the text takes the branch below, which
    // still advances i, so the caller's loop ends.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask strips the length bits from the lead byte. For 0xD0 0x90 it is 0x1F, leaving 0x10;
    // shifted by six and joined with 0x10 this gives 0x410, the first letter of the range
    // language_of counts as Cyrillic.
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// Keeps a diariser's cancellation a typed one, so is_cancelled still recognises it after the
// conversion.
Error from_diar(const diar::Error& e) { return e.is_cancelled() ? cancelled() : Error(e.message); }

// An empty reporter is allowed; calling an empty std::function would throw.
void send(const Reporter& reporter, ProgressEvent event) {
    if (reporter) reporter(event);
}

}  // namespace

std::span<const float> detection_excerpt(std::span<const float> samples) {
    if (samples.size() <= kDetectSamples) return samples;
    // For 1,000,000 samples this starts at 308,000 and ends at 692,000. The early return above
    // keeps the unsigned subtraction from wrapping.
    return samples.subspan(samples.size() / 2 - kDetectSamples / 2, kDetectSamples);
}

std::optional<std::string> language_of(std::span<const asr::Word> words) {
    std::string text;
    for (const auto& w : words) {
        if (!text.empty()) text += ' ';
        text += w.text;
    }
    std::size_t cyrillic = 0, latin = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        // The two letters tested singly, upper and lower case Ё, lie outside the contiguous range.
        if ((c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451)
            ++cyrillic;
        else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
            ++latin;
    }
    // Too few letters give no verdict, which also keeps the division below away from zero. With 30
    // Latin and 10 Cyrillic letters the share is 0.75, so "en"; at 20 and 20 it is 0.5 and the
    // language stays open.
    if (cyrillic + latin < 40) return std::nullopt;
    const float share = static_cast<float>(latin) / static_cast<float>(cyrillic + latin);
    if (share >= 0.7f) return "en";
    if (share <= 0.3f) return "ru";
    return std::nullopt;
}

Result<std::optional<std::string>> detect_language(asr::Engine& engine, std::span<const float> samples,
                                                   const std::atomic<bool>& cancel) {
    auto words = engine.transcribe_with_progress(detection_excerpt(samples),
                                                 [&](const std::vector<asr::Word>&, float) { return !cancel.load(); });
    // Checked before the result, since a run stopped by the callback may come back as an error or
    // as partial words, and neither should be judged.
    if (cancel.load()) return lib::fail(cancelled());
    if (!words) return lib::fail(words.error());
    return language_of(*words);
}

std::span<const char* const> fallback_models(const std::string& language) {
    if (language == "ru") return kRuModels;
    if (language == "en") return kEnModels;
    // An empty list makes the caller's search do nothing, so the current engine stays.
    return {};
}

Result<TranscriptionOutcome> transcribe_with(const TranscribeServices& services, Pipeline& pipeline,
                                             const std::string& path, bool diarize, const std::atomic<bool>& cancel,
                                             const Reporter& reporter) {
    if (cancel.load()) return lib::fail(cancelled());
    send(reporter, StageEvent{"audio", 0.0f});
    auto decoded = services.decode(path, cancel);
    if (!decoded) return lib::fail(decoded.error());
    const std::vector<float> samples = std::move(*decoded);

    if (cancel.load()) return lib::fail(cancelled());
    send(reporter, StageEvent{"asr", 0.0f});
    // An empty recording has nothing to measure with and leaves the flag raised for a later file.
    if (!samples.empty() && pipeline.on_gpu && pipeline.calibration_pending) {
        // Lowered before the call, so calibrate_device receives the pipeline with the flag already
        // down, and the failure return below does not raise it again.
        pipeline.calibration_pending = false;
        if (auto calibrated = calibrate_device(pipeline, samples, cancel, reporter, services.device); !calibrated)
            return lib::fail(calibrated.error());
    }
    if (cancel.load()) return lib::fail(cancelled());

    const auto settings = config::load();
    const std::string model = services.asr_model ? services.asr_model() : models::current_asr_model();
    const std::string language = asr::language_setting(settings);
    // A pipeline left holding the calibration's placeholder heals here.
    const bool usable = pipeline.engine && !dynamic_cast<UnloadedEngine*>(pipeline.engine.get());
    // This also undoes a per-file fallback: that leaves its own id in pipeline.model, so the next
    // file sees a mismatch and loads the configured model again.
    if (pipeline.model != model || pipeline.language != language || !usable) {
        auto engine = services.device.load_engine(model, language, pipeline.on_gpu);
        // Returning before the assignments keeps the old engine together with the model and
        // language it was built for.
        if (!engine) return lib::fail(engine.error());
        pipeline.engine = std::move(*engine);
        pipeline.model = model;
        pipeline.language = language;
    }

    // A fixed "ru" or "en" setting is taken at its word and saves the detection run. Otherwise
    // this may stay empty, and then no other model is looked for.
    std::optional<std::string> spoken;
    if (language == "ru" || language == "en") {
        spoken = language;
    } else {
        auto detected = detect_language(*pipeline.engine, samples, cancel);
        if (!detected) return lib::fail(detected.error());
        spoken = *detected;
    }
    if (spoken && !asr::model_supports_language(pipeline.model, *spoken)) {
        for (const char* candidate : fallback_models(*spoken)) {
            if (candidate == pipeline.model || !services.model_installed(candidate) ||
                !asr::model_supports_language(candidate, *spoken))
                continue;
            // The language setting is passed on unchanged and pipeline.language is not touched, so
            // only the model id differs afterwards. A failed load ends the job; later candidates
            // are not tried.
            auto engine = services.device.load_engine(candidate, pipeline.language, pipeline.on_gpu);
            if (!engine) return lib::fail(engine.error());
            pipeline.engine = std::move(*engine);
            pipeline.model = candidate;
            send(reporter, LogEvent{"Язык записи — " + std::string(*spoken == "ru" ? "русский" : "английский") +
                                    ": на этот файл взята модель " + asr::model_label(candidate)});
            break;
        }
    }

    // Each words event carries every word so far and replaces the one before,
    // so a fast recogniser's calls are thinned to a few a second: a page need
    // not parse and draw a long transcript dozens of times a second. The words
    // a thinned call would have shown follow once the run ends, however it
    // ends; a call made after the flag was raised is the run's last and goes
    // at once.
    auto last_sent = std::chrono::steady_clock::time_point{};
    // Progress of the latest call that was not sent; empty when the reporter is up to date. The
    // words are copied because the callback only borrows them. With calls at 0, 100, 200 and 300
    // ms, those at 0 and 300 go out; if the run ends after 200, that one is sent below.
    std::optional<float> held;
    std::vector<asr::Word> held_words;
    auto words =
            pipeline.engine->transcribe_with_progress(samples, [&](const std::vector<asr::Word>& so_far, float pct) {
                const auto now = std::chrono::steady_clock::now();
                if (cancel.load() || now - last_sent >= kWordsEventGap) {
                    send(reporter, WordsEvent{so_far, pct});
                    last_sent = now;
                    held.reset();
                } else {
                    held = pct;
                    held_words.assign(so_far.begin(), so_far.end());
                }
                return !cancel.load();
            });
    // A finished run sends its final words here, a failed one the last words held.
    if (held) send(reporter, WordsEvent{words ? *words : held_words, *held});
    if (!words) {
        // An engine stopped through the callback may report an error of its own; the flag decides
        // that it was a cancellation.
        if (cancel.load()) return lib::fail(cancelled());
        return lib::fail(words.error());
    }
    if (cancel.load()) return lib::fail(cancelled());

    TranscriptionOutcome out;
    std::vector<diar::Segment> turns;
    if (diarize) {
        send(reporter, StageEvent{"speakers", 0.0f});
        // Read again because recognition may have taken long and the settings may have changed
        // since.
        const auto fresh = config::load();
        auto hint = callvoices::mic_side_spans(path);
        auto diariser = diar::load_models(pipeline.diariser, pipeline.on_gpu);
        if (!diariser) return lib::fail(diariser.error());
        diar::Diarizer& d = **diariser;
        // Both settings are read before every run, so a change on the settings page
        // reaches the next file while the engines stay loaded.
        const double wanted = config::get_f64(fresh, "diarization.num_speakers", 0.0);
        // The diariser stays in the pipeline between files, so a count set for an earlier one
        // would otherwise carry over. Values below 1 leave it unset, 2.7 becomes 2 and 40 is
        // capped at 32.
        d.params.num_speakers.reset();
        if (wanted >= 1.0) d.params.num_speakers = static_cast<std::size_t>(std::min(wanted, 32.0));
        d.params.threshold = static_cast<float>(config::get_f64(fresh, "diarization.fast_threshold", 0.3));
        d.params.mic_spans = std::move(hint);
        auto result = diar::diarize(d, samples, cancel, [&](float pct) {
            send(reporter, StageEvent{"speakers", pct});
        });
        if (!result) return lib::fail(from_diar(result.error()));
        turns = std::move(result->segments);
        out.voices = std::move(result->centroids);
        out.mic_speaker = result->me;
    }
    if (cancel.load()) return lib::fail(cancelled());

    const auto pauses = find_pauses(samples);
    // Without speaker separation turns is empty here. The words must be read before the next line
    // moves them out.
    out.utterances = assemble_utterances(*words, turns, pauses);
    out.words = std::move(*words);
    out.speaker_count = out.voices.size();
    out.duration_sec = static_cast<float>(samples.size()) / static_cast<float>(asr::kSampleRate);
    send(reporter, StageEvent{"done", 1.0f});
    return out;
}

}  // namespace pipeline
