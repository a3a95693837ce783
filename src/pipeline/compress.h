#pragma once
// The compression journal, compressing.json in the data folder: the
// compressions in progress, so an interrupted one can be picked up at the next
// start.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace compress {

// One compression: its source, its partial output and the target height.
struct Entry {
    std::filesystem::path src;
    std::filesystem::path part;
    std::uint32_t height = 0;

    bool operator==(const Entry&) const = default;
};

void to_json(nlohmann::json& j, const Entry& e);
// Throws nlohmann::json::exception on a malformed record.
void from_json(const nlohmann::json& j, Entry& e);

// Guards every read-modify-write of the journal.
std::mutex& journal_lock();

std::filesystem::path journal_path();

// A missing, unreadable or malformed journal gives no entries.
std::vector<Entry> journal_read(const std::filesystem::path& path);

// Writes the journal atomically; a failure is logged, not returned.
void journal_write(const std::filesystem::path& path, const std::vector<Entry>& entries);

}  // namespace compress
