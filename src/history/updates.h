#pragma once
// Bringing an entry and its Markdown copies up to date after the user edited
// the transcript.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "transcript/utterance.h"

namespace history {

// The body of `update_history`: the entry of `key` (and `created_at` when
// given) gets the new lines, names and speaker count, then its Markdown
// copies are rewritten. Takes the lock for the whole update.
lib::Status update_entry_utterances(std::string_view key, std::optional<std::uint64_t> created_at,
                                    const std::vector<transcript::Utterance>& utterances,
                                    const std::vector<std::string>& names, std::optional<std::int64_t> num_speakers);

// Rewrites the entry's existing "app_md" and "saved_md" copies; a deleted copy
// stays deleted. Takes no lock.
lib::Status update_transcript_files(const nlohmann::json& entry, const std::vector<transcript::Utterance>& utterances,
                                    const std::vector<std::string>& names);

}  // namespace history
