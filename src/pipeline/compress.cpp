/*
 * Converts journal entries to and from JSON and loads or stores the whole list at once.
 * journal_read and journal_write do not take journal_lock themselves, so a caller changing the
 * list must hold it from the read through the write. Failures stay inside: reading yields an empty
 * list and writing logs a warning.
 */
#include "pipeline/compress.h"

#include <limits>

#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace compress {
namespace fs = std::filesystem;

void to_json(nlohmann::json& j, const Entry& e) {
    j = nlohmann::json{{"src", e.src.string()}, {"part", e.part.string()}, {"height", e.height}};
}

void from_json(const nlohmann::json& j, Entry& e) {
    const auto& height = j.at("height");
    // A negative or oversized height is a damaged record, not a value to wrap.
    if (!height.is_number_unsigned() || height.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        throw nlohmann::json::type_error::create(302, "height is not a 32-bit unsigned number", &j);
    }
    e.src = j.at("src").get<std::string>();
    e.part = j.at("part").get<std::string>();
    e.height = height.get<std::uint32_t>();
}

std::mutex& journal_lock() {
    // A local static is built on first use, and C++ makes that initialisation thread-safe.
    static std::mutex lock;
    return lock;
}

fs::path journal_path() { return paths::data_dir() / "compressing.json"; }

std::vector<Entry> journal_read(const fs::path& path) {
    const auto bytes = fsutil::read_file(path);
    if (!bytes) return {};
    try {
        // One malformed record throws for the whole array, so the valid entries beside it are not
        // returned either.
        return nlohmann::json::parse(*bytes).get<std::vector<Entry>>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

void journal_write(const fs::path& path, const std::vector<Entry>& entries) {
    std::string bytes;
    try {
        bytes = nlohmann::json(entries).dump();
    } catch (const nlohmann::json::exception& e) {
        // A path that is not valid UTF-8 cannot be stored in JSON.
        logs::warn(std::string("журнал сжатий не записан: ") + e.what());
        // Returning before write_atomic leaves the journal already on disk untouched.
        return;
    }
    const auto written = fsutil::write_atomic(path, bytes);
    if (!written) logs::warn("журнал сжатий не записан: " + written.error().message());
}

}  // namespace compress
