/*
 * Stores an edited transcript in its history entry, then regenerates the Markdown copies that the
 * entry names. The first function changes the JSON of the entry it found, saves it and passes that
 * same object on, still under the history lock. The second takes the paths, source name and
 * duration from the JSON but the lines and names from its arguments, so both have to describe the
 * same edit.
 */
#include "history/updates.h"

#include <ctime>
#include <filesystem>

#include "history/entries.h"
#include "logs/log.h"
#include "storage/write_failure.h"
#include "transcript/markdown.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Paths equal component by component (doubled separators do not matter).
bool same_components(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

lib::Status update_entry_utterances(std::string_view key, std::optional<std::uint64_t> created_at,
                                    const std::vector<transcript::Utterance>& utterances,
                                    const std::vector<std::string>& names, std::optional<std::int64_t> num_speakers) {
    std::lock_guard guard(lock());
    auto found = find_entry(transcripts_dir(), key, created_at);
    if (!found) return lib::fail(found.error());
    json& entry = found->entry;
    entry["utterances"] = transcript::serialize_utterances(utterances);
    entry["names"] = names;
    // Without a count the stored one stays as it is; a given 0 is written as 0.
    if (num_speakers) entry["num_speakers"] = *num_speakers;
    entry["updated_at"] = static_cast<std::int64_t>(std::time(nullptr));
    // The copies are touched only once the entry is saved, so a failed save leaves them as they
    // were.
    if (auto saved = save_entry(found->file, entry); !saved) return saved;
    return update_transcript_files(entry, utterances, names);
}

lib::Status update_transcript_files(const json& entry, const std::vector<transcript::Utterance>& utterances,
                                    const std::vector<std::string>& names) {
    if (!entry.is_object()) return {};
    const auto file = entry.find("file");
    if (file == entry.end() || !file->is_string()) return {};
    const std::string& source = file->get_ref<const std::string&>();
    float duration = 0.0f;
    if (auto d = entry.find("duration_sec"); d != entry.end() && d->is_number()) duration = d->get<float>();

    std::vector<fs::path> handled;
    std::vector<std::string> failures;
    for (const char* member : {"app_md", "saved_md"}) {
        const auto it = entry.find(member);
        if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
        const fs::path path(it->get<std::string>());
        bool seen = false;
        // Both members may name one file: "/a//b.md" and "/a/b.md" match, so it is written once
        // and a failure is reported once.
        for (const auto& p : handled) seen = seen || same_components(p, path);
        if (seen) continue;
        handled.push_back(path);
        std::error_code ec;
        // exists() leaves ec clear when it answers true, so the check below sees only what
        // create_directories reports.
        if (!fs::exists(path, ec)) continue;
        std::string failure;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        if (ec) {
            failure = storage::write_reason(ec);
        } else if (auto written = sinks::write_markdown(path, source, utterances, names, duration); !written) {
            failure = storage::write_reason(written.error());
        }
        if (failure.empty()) {
            logs::info("расшифровка обновлена: " + path.string());
        } else {
            const std::string text = "не удалось обновить " + path.string() + ": " + failure;
            logs::warn(text);
            failures.push_back(text);
        }
    }
    // One failed copy does not stop the other; two failures come back in one message, joined by ";
    // ".
    if (failures.empty()) return {};
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return lib::fail("История сохранена, но файлы расшифровки обновлены не полностью: " + joined);
}

}  // namespace history
