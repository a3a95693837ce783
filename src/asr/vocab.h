#pragma once
// Token tables of the recognisers: id to text, read from the "token id" text
// files of the CTC and transducer models.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "lib/result.h"

namespace asr {

using TokenTable = std::unordered_map<std::int64_t, std::string>;

struct Vocab {
    TokenTable tokens;
    std::int64_t entries = 0;
    std::int64_t blank_id = -1;
};

// Lines "text id", split at the last space; "▁" becomes a plain space; a later
// line with the same id wins. The blank is the id of "<blk>", else entries - 1.
lib::Result<Vocab> parse_vocab(std::string_view content);
lib::Result<Vocab> load_vocab(const std::filesystem::path& path);

}  // namespace asr
