/*
 * Looks up the job's key in the history first, then stores the failure message in an entry whose
 * transcript lists are empty.
 */
#include "jobs/failure_entry.h"

#include <nlohmann/json.hpp>

#include "history/entries.h"

namespace jobs {

lib::Status keep_failure_entry(const std::filesystem::path& path, const std::string& key, const std::string& message) {
    // An entry that already has "error" goes on to the upsert with the new message; leaving any
    // other entry alone counts as success.
    if (const auto stored = history::find_file_entry(key); stored && !stored->contains("error")) return {};
    const nlohmann::json entry = {{"key", key},
                                  {"file", path.string()},
                                  {"utterances", nlohmann::json::array()},
                                  {"names", nlohmann::json::array()},
                                  {"error", message}};
    if (auto written = history::upsert_entry(entry); !written) return lib::fail(written.error());
    return {};
}

}  // namespace jobs
