#pragma once
// A finished call's transcript from its phrases: speakers split and named,
// the Markdown copy, the integrations, the history entry.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/call_voices.h"
#include "diar/call_cluster.h"
#include "lib/app.h"
#include "lib/result.h"

namespace calls {

struct CallTranscript {
    std::filesystem::path source;  // the recording file; its text is the key
    std::string app;
    std::string exe;
    float duration = 0.0f;
    std::vector<LivePhrase> phrases;
    std::vector<diar::PhraseVoice> voices;
    // Written into the entry last, replacing members of the same name.
    nlohmann::json extra_fields;
    bool is_call = true;  // false: a screen recording, named so in the log
};

// Error: the history store's text; nothing else fails it.
lib::Status save_call_transcript(lib::App& app, const CallTranscript& call);

}  // namespace calls
