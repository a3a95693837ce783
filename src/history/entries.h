#pragma once
// The stored transcript entries as the voice operations reach them: one JSON
// object per "*.json" file in the folder "transcripts" of the data folder.
// Only what those operations need lives here; the history subsystem adds the
// rest (listing for the pages, upserts, Markdown rendering).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace history {

// The one lock around finding, reading and rewriting entry files. A writer
// holds it from looking its file up until the file is written.
std::mutex& lock();

// One transcript line.
struct Utterance {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::optional<std::uint32_t> speaker;
};

struct FoundEntry {
    std::filesystem::path file;
    nlohmann::json entry;
};

// What the voice operations need of the stored entries. Tests stand in for
// the folder with their own.
class Entries {
public:
    virtual ~Entries() = default;

    // Every entry file that reads and parses, in listing order; nothing when
    // the folder cannot be listed. Takes no lock.
    virtual std::optional<std::vector<nlohmann::json>> read_all() = 0;

    // The first entry, in listing order, whose "key" is a text naming the same
    // path as `key`, read afresh. The caller holds lock().
    virtual std::optional<FoundEntry> find(std::string_view key) = 0;

    // Writes the entry as compact JSON over its file, atomically; the error is
    // "не удалось сохранить историю {file}: {error}".
    virtual lib::Status save_entry(const std::filesystem::path& file, const nlohmann::json& entry) = 0;

    // Rewrites the Markdown transcripts that the entry's "app_md" and
    // "saved_md" name, from the utterances with the given names; a warning
    // text when some failed. Logs for itself.
    virtual std::optional<std::string> update_transcript_files(const nlohmann::json& entry,
                                                               const std::vector<Utterance>& utterances,
                                                               const std::vector<std::string>& names) = 0;
};

// The entries in the data folder's "transcripts".
class FolderEntries : public Entries {
public:
    std::optional<std::vector<nlohmann::json>> read_all() override;
    std::optional<FoundEntry> find(std::string_view key) override;
    lib::Status save_entry(const std::filesystem::path& file, const nlohmann::json& entry) override;
    // Markdown rendering comes with the output sinks; until then nothing is
    // rewritten and nothing fails.
    std::optional<std::string> update_transcript_files(const nlohmann::json& entry,
                                                       const std::vector<Utterance>& utterances,
                                                       const std::vector<std::string>& names) override;
};

std::filesystem::path transcripts_dir();

}  // namespace history
