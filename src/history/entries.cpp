#include "history/entries.h"

#include "lib/text.h"
#include "record_files/same_path.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A directory entry with the extension exactly "json" (".json" alone has none).
bool is_entry_file(const fs::directory_entry& item) {
    const std::string name = item.path().filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

std::optional<json> read_entry(const fs::path& file) {
    auto bytes = fsutil::read_file(file);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    json parsed = json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Files of the folder in listing order, or nothing when it cannot be listed.
std::optional<std::vector<fs::path>> entry_files() {
    std::error_code ec;
    fs::directory_iterator it(transcripts_dir(), ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_entry_file(*it)) files.push_back(it->path());
    }
    return files;
}

}  // namespace

std::mutex& lock() {
    static std::mutex m;
    return m;
}

fs::path transcripts_dir() { return paths::data_dir() / "transcripts"; }

std::optional<std::vector<json>> FolderEntries::read_all() {
    auto files = entry_files();
    if (!files) return std::nullopt;
    std::vector<json> out;
    for (const auto& file : *files)
        if (auto entry = read_entry(file)) out.push_back(std::move(*entry));
    return out;
}

std::optional<FoundEntry> FolderEntries::find(std::string_view key) {
    auto files = entry_files();
    if (!files) return std::nullopt;
    for (const auto& file : *files) {
        auto entry = read_entry(file);
        if (!entry || !entry->is_object()) continue;
        const auto k = entry->find("key");
        if (k == entry->end() || !k->is_string()) continue;
        if (record_files::same_path(k->get_ref<const std::string&>(), key)) return FoundEntry{file, std::move(*entry)};
    }
    return std::nullopt;
}

lib::Status FolderEntries::save_entry(const fs::path& file, const json& entry) {
    std::string bytes;
    try {
        bytes = entry.dump();
    } catch (const std::exception& e) {
        return lib::fail("не удалось сохранить историю " + file.string() + ": " + e.what());
    }
    if (auto written = fsutil::write_atomic(file, bytes); !written)
        return lib::fail("не удалось сохранить историю " + file.string() + ": " + written.error().message());
    return {};
}

std::optional<std::string> FolderEntries::update_transcript_files(const json&, const std::vector<Utterance>&,
                                                                  const std::vector<std::string>&) {
    return std::nullopt;
}

}  // namespace history
