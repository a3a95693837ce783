#pragma once
// The history entry files: one JSON object per "*.json" file in the folder
// "transcripts" of the data folder, created or rewritten by one upsert and
// changed in place by later edits, all under one process-wide lock.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "transcript/utterance.h"

namespace history {

// The one lock around every scan and every read-modify-write of entry files.
std::mutex& lock();

using Utterance = transcript::Utterance;

std::filesystem::path transcripts_dir();

// A name with the extension exactly "json" (".json" alone has none).
bool is_entry_name(std::string_view name);

// Whether the entry's `field` holds true (a JSON boolean, nothing else).
bool is_true(const nlohmann::json& entry, const char* field);

// The parsed content of an entry file's bytes; nothing when they are not
// UTF-8 or not JSON.
std::optional<nlohmann::json> parse_entry(std::string_view bytes);

// The parsed content of an entry file; nothing when it cannot be read, is not
// UTF-8 or is not JSON.
std::optional<nlohmann::json> read_entry_file(const std::filesystem::path& file);

// The text of an entry file that read_entry_file would take, as it stands
// (without a byte order mark), to be placed in an answer unparsed.
std::optional<std::string> read_entry_text(const std::filesystem::path& file);

// "created_at" when it is a non-negative integer, else 0.
std::uint64_t created_at_of(const nlohmann::json& entry);

// The slug of a new entry's file name: up to 60 letters, digits, spaces, "-"
// and "_" of the source file's stem, else a word for its kind.
std::string entry_slug(const nlohmann::json& data);

struct FoundEntry {
    std::filesystem::path file;
    nlohmann::json entry;
};

// Writes any JSON value compactly to `path`, atomically. Takes no lock.
lib::Status save_entry(const std::filesystem::path& path, const nlohmann::json& entry);

// The newest entry of `folder` whose "key" names the same path as `key` (with
// `created_at`, only an exact match); "запись не найдена в истории" else.
// Takes no lock.
lib::Result<FoundEntry> find_entry(const std::filesystem::path& folder, std::string_view key,
                                   std::optional<std::uint64_t> created_at = std::nullopt);

// The entry of `folder` whose key is `key` itself, read afresh; nothing when
// none is. The caller holds the lock.
std::optional<FoundEntry> find_entry_with_key(const std::filesystem::path& folder, std::string_view key);

// The entry of `folder` whose key is `key` itself, else the newest whose key
// names the same path by record_files::same_path (a link, another
// spelling). The index names the candidates; each is read afresh. Nothing
// when none is. The caller holds the lock.
std::optional<FoundEntry> find_entry_of_path(const std::filesystem::path& folder, std::string_view key);

// Copies the recording fields the new entry lacks from the stored one.
void merge_recording_fields(nlohmann::json& entry, const nlohmann::json& stored);

// Creates the entry's file, or rewrites the file of the entry with the same
// key. Returns the entry as stored. Takes the lock.
lib::Result<nlohmann::json> upsert_entry(const nlohmann::json& data);

// The entry whose key is the same path as `source`, under the lock.
std::optional<nlohmann::json> find_file_entry(std::string_view source);

// Adds the members of `fields` to the entry of `key` and saves it: the
// updated entry, nothing when no entry has the key, or the save's error.
lib::Result<std::optional<nlohmann::json>> record_compression(std::string_view key, const nlohmann::json& fields);

// The stored entries as the voice operations reach them; tests stand in for
// the folder with their own.
class Entries {
public:
    virtual ~Entries() = default;

    // Every entry file that reads and parses, in listing order; nothing when
    // the folder cannot be listed. Takes no lock.
    virtual std::optional<std::vector<nlohmann::json>> read_all() = 0;

    // The newest entry whose "key" is a text naming the same path as `key`,
    // read afresh (as history::find_entry). The caller holds lock().
    virtual std::optional<FoundEntry> find(std::string_view key) = 0;

    // As history::save_entry.
    virtual lib::Status save_entry(const std::filesystem::path& file, const nlohmann::json& entry) = 0;

    // Rewrites the Markdown copies the entry names; the warning text when some
    // failed. Logs for itself.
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
    std::optional<std::string> update_transcript_files(const nlohmann::json& entry,
                                                       const std::vector<Utterance>& utterances,
                                                       const std::vector<std::string>& names) override;
};

}  // namespace history
