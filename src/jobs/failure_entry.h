#pragma once
// A file job that failed keeps a history entry, so its row and its reason are
// still there after a restart. A transcript the file already has is never
// replaced by a failure.
#include <filesystem>
#include <string>

#include "lib/result.h"

namespace jobs {

// Writes {key, file, utterances [], names [], error} unless the key already
// has an entry that is not itself a failure.
lib::Status keep_failure_entry(const std::filesystem::path& path, const std::string& key, const std::string& message);

}  // namespace jobs
