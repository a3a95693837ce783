#pragma once
// What a running file job tells about itself while it works: which step runs
// and how far it is, the words recognised so far, or a line for the job's log.
// The pipeline hands these to one reporter; the command layer turns them into
// the pages' events.
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "asr/engine.h"

namespace pipeline {

struct StageEvent {
    const char* stage;  // a literal: "audio", "asr", "speakers", "done", ...
    float pct = 0.0f;
};

struct WordsEvent {
    std::span<const asr::Word> words;  // borrowed for the call
    float pct = 0.0f;
};

struct LogEvent {
    std::string message;
};

using ProgressEvent = std::variant<StageEvent, WordsEvent, LogEvent>;

// The job's reporter; called on the thread that runs the job.
using Reporter = std::function<void(const ProgressEvent&)>;

}  // namespace pipeline
