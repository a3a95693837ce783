#pragma once
// One transcript line and its JSON forms: the stored form written into history
// entries and events, and the tolerant readers for lines sent by the pages and
// for stored word lists.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/engine.h"
#include "lib/result.h"

namespace transcript {

struct Utterance {
    float start = 0.0f;
    float end = 0.0f;
    std::optional<std::size_t> speaker;  // index into the transcript's names
    std::string text;
};

// A 32-bit value as JSON: the exact value widened, null when not finite.
nlohmann::json float_json(float value);

// [{"end","speaker","start","text"}, ...]; "speaker" is always present (null
// for a line without one).
nlohmann::json serialize_utterances(const std::vector<Utterance>& lines);

// Lines as the pages send them: an array of objects or of four-element arrays
// (start, end, speaker, text). The error is the reader's one-line message.
lib::Result<std::vector<Utterance>> read_utterances(const nlohmann::json& value);

// A stored word list: objects or three-element arrays (text, start, end).
lib::Result<std::vector<asr::Word>> read_words(const nlohmann::json& value);

// The default label of a speaker index: "Спикер " and index + 1.
std::string default_speaker_label(std::size_t index);

// The lines by start time, equal starts in their stored order; NaN starts sort
// to the ends by sign so that no comparison is undefined.
std::vector<const Utterance*> in_start_order(const std::vector<Utterance>& lines);

}  // namespace transcript
