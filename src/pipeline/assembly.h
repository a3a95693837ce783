#pragma once
// Recognised words and speaker turns into transcript lines: consecutive words
// of one speaker form a line until a gap or the end of a sentence closes it.
#include <span>
#include <vector>

#include "asr/engine.h"
#include "diar/diarize.h"
#include "transcript/utterance.h"

namespace pipeline {

struct Pause {
    float start = 0.0f;
    float end = 0.0f;
    bool operator==(const Pause&) const = default;
};

// Stretches of at least 0.8 s below the adaptive noise floor, after speech began.
std::vector<Pause> find_pauses(std::span<const float> samples);

// The speaker of a word: the first turn holding start + 0.1 s, else the
// nearest turn (the earlier on a tie); none without turns.
std::optional<std::size_t> speaker_at(float word_start, std::span<const diar::Segment> turns);

// Whether a word ends a sentence: ".", "!", "?" or "…" before any closing
// quotes and parentheses, and at most one full stop in the whole word.
bool ends_sentence(std::string_view text);

std::vector<transcript::Utterance> assemble_utterances(std::span<const asr::Word> words,
                                                       std::span<const diar::Segment> turns,
                                                       std::span<const Pause> pauses);

}  // namespace pipeline
