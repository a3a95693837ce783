/*
 * Reads, finds and writes the history's entry files. Lookups take candidate names from the index
 * but parse each file afresh, so an index row alone never settles a match. An upsert looks for an
 * entry with the same key, then either rewrites its file with the stored recording fields merged
 * in or picks a free name for a new one. Writes go through save_entry, which keeps the index and
 * the list of unfinished entries in step with the disk. upsert_entry, find_file_entry and
 * record_compression lock for themselves and must not be called with the lock held, as the mutex
 * is not recursive.
 */
#include "history/entries.h"

#include <glib.h>

#include <chrono>
#include <ctime>

#include "history/index.h"
#include "history/unfinished.h"
#include "history/updates.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "record_files/same_path.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"
#include "transcript/markdown.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fields a rewrite carries over from the stored entry, in this order.
constexpr const char* kRecordingFields[] = {"kind",
                                            "call_app",
                                            "call_exe",
                                            "created_at",
                                            "ai",
                                            "batch",
                                            "num_speakers",
                                            "title",
                                            "video",
                                            "video_mode",
                                            "video_offset_ms",
                                            "video_call",
                                            "video_separate",
                                            "video_pending",
                                            "video_planned",
                                            "video_lead_ms",
                                            "video_segments",
                                            "camera_device",
                                            "camera_size",
                                            "camera_offset_ms",
                                            "camera_segments",
                                            "interrupted"};

// std::time gives -1 on failure; without the clamp to 0 the cast would turn that into an enormous
// time.
std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::max<std::time_t>(0, std::time(nullptr))); }

// The parser stores 5 as unsigned, while code may have put in a signed 5: both pass. -1, 5.0 and
// "5" give nothing.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The pointer leads into `entry` and lives only as long as that value stays unmoved and unchanged.
const std::string* key_text(const json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto k = entry.find("key");
    return k != entry.end() && k->is_string() ? &k->get_ref<const std::string&>() : nullptr;
}

// Entry files of the folder in listing order; nothing when it cannot be listed.
std::optional<std::vector<fs::path>> entry_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> files;
    // An error midway ends the listing but keeps the names found so far; only a folder that cannot
    // be opened gives nothing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_entry_name(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
}

}  // namespace

// find() on a value that is not an object gives end(), so null or an array is false here without a
// check of its own.
bool is_true(const json& entry, const char* field) {
    const auto it = entry.find(field);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

fs::path transcripts_dir() { return paths::data_dir() / "transcripts"; }

// Case counts, and so does the last dot alone: "a.b.json" passes, "a.JSON" and "a.json.tmp" do
// not.
bool is_entry_name(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// Any JSON value passes, a bare number too, so callers check for an object before they use fields.
std::optional<json> parse_entry(std::string_view bytes) {
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    auto parsed = lib::parse_json(bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

std::optional<json> read_entry_file(const fs::path& file) {
    auto bytes = fsutil::read_work_file(file);
    if (!bytes) return std::nullopt;
    return parse_entry(*bytes);
}

std::optional<std::string> read_entry_text(const fs::path& file) {
    auto bytes = fsutil::read_work_file(file);
    // Both checks behind is_json_document refuse text that is not UTF-8.
    if (!bytes || !lib::is_json_document(*bytes)) return std::nullopt;
    // The parser passes over a leading mark; inside an array it would be a stray byte.
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    // Only the returned text loses the mark; the file keeps it.
    if (bytes->starts_with(kMark)) bytes->erase(0, kMark.size());
    return std::move(*bytes);
}

// As 0 also stands for a missing time, a find_entry call with `created_at` 0 matches entries that
// have no valid one.
std::uint64_t created_at_of(const json& entry) {
    if (!entry.is_object()) return 0;
    const auto it = entry.find("created_at");
    if (it == entry.end()) return 0;
    return non_negative_integer(*it).value_or(0);
}

// With no usable "file" the kind gives the word: a call becomes "созвон", a dictation
// "надиктовка", everything else "запись".
std::string entry_slug(const json& data) {
    std::optional<std::string> source;
    if (data.is_object()) {
        if (auto f = data.find("file"); f != data.end() && f->is_string() && !f->get_ref<const std::string&>().empty())
            source = transcript::source_stem(f->get_ref<const std::string&>());
    }
    if (!source) {
        std::string kind;
        if (data.is_object())
            if (auto k = data.find("kind"); k != data.end() && k->is_string()) kind = k->get<std::string>();
        source = kind == "dictation" ? "надиктовка" : kind == "call" ? "созвон" : "запись";
    }
    std::string slug;
    std::size_t kept = 0;
    const char* p = source->c_str();
    const char* const end = p + source->size();
    // Counts kept characters, not bytes: 60 Cyrillic letters fill 120 bytes, and dropped
    // characters use up none of the 60. "Q1 (final)" becomes "Q1 final". A stem of punctuation
    // alone leaves an empty slug, which still makes a valid entry name. The GLib calls do not
    // validate, so the stem has to be UTF-8.
    while (p < end && kept < 60) {
        const gunichar c = g_utf8_get_char(p);
        const char* next = g_utf8_next_char(p);
        if (g_unichar_isalnum(c) || c == ' ' || c == '-' || c == '_') {
            slug.append(p, next);
            ++kept;
        }
        p = next;
    }
    return slug;
}

// The order matters: serialise, announce the write, replace the file, then record the result. A
// failure returns before the steps that would record it as done.
lib::Status save_entry(const fs::path& path, const json& entry) {
    std::string bytes;
    bytes.reserve(128);
    // dump() throws on a string that is not UTF-8. Caught here, it becomes an ordinary error
    // before the disk or the index is touched.
    try {
        bytes = entry.dump();
    } catch (const json::exception& e) {
        return lib::fail(std::string(e.what()));
    }
    // Must exist before the write: it marks the path as the program's own, so that a look at the
    // folder meanwhile does not report it as another program's change, and it notes the folder's
    // time. Its destructor takes the mark away on every return.
    OwnEntryWrite own(path);
    // Named in the list of unfinished entries before it is one on disk.
    note_saving(path, entry);
    if (auto written = fsutil::write_atomic(path, bytes); !written)
        return lib::fail("не удалось сохранить историю " + path.string() + ": " +
                         storage::write_reason(written.error()));
    // Gives the index its new row from these very bytes, so the next lookup need not read the file
    // again for it.
    own.written(bytes);
    note_saved(path, entry);
    return {};
}

// The names come newest first, so the first match is the newest. They share only the last part of
// the key: "/a/x.mp4" and "/b/x.mp4" are both candidates for either, and same_path tells them
// apart. A link under another file name is not found here; find_entry_of_path covers that.
lib::Result<FoundEntry> find_entry(const fs::path& folder, std::string_view key,
                                   std::optional<std::uint64_t> created_at) {
    // The index names the few files that can hold the key; only those are read.
    for (const auto& name : files_for_key(folder, key)) {
        const fs::path file = folder / name;
        auto entry = read_entry_file(file);
        // A file removed or spoiled since it was indexed is passed over, and the search goes on.
        if (!entry || !entry->is_object()) continue;
        const std::string* k = key_text(*entry);
        if (!k || !record_files::same_path(*k, key)) continue;
        // With entries of one key created at 200 and 100, asking for 100 skips the newer and goes
        // on to the older.
        if (created_at && created_at_of(*entry) != *created_at) continue;
        return FoundEntry{file, std::move(*entry)};
    }
    return lib::fail("запись не найдена в истории");
}

namespace {

// The first of the named files whose key is `key` itself, or with `exact`
// false, names the same path.
std::optional<FoundEntry> first_with_key(const fs::path& folder, const std::vector<std::string>& names,
                                         std::string_view key, bool exact) {
    for (const auto& name : names) {
        auto entry = read_entry_file(folder / name);
        const std::string* k = entry ? key_text(*entry) : nullptr;
        // `k` points into `entry`, so the comparison has to be over before the entry is moved out.
        if (k && (exact ? *k == key : record_files::same_path(*k, key)))
            return FoundEntry{folder / name, std::move(*entry)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<FoundEntry> find_entry_with_key(const fs::path& folder, std::string_view key) {
    return first_with_key(folder, files_for_key(folder, key), key, true);
}

// An exact key wins even over a newer entry that names the same file through a link. The second
// pass is the costly one: for an existing path the index also checks the files behind keys of
// other names.
std::optional<FoundEntry> find_entry_of_path(const fs::path& folder, std::string_view key) {
    // The key as it is stored is the usual case, and its candidates are few.
    if (auto found = find_entry_with_key(folder, key)) return found;
    return first_with_key(folder, files_for_same_path(folder, key), key, false);
}

// Null counts as missing on both sides, while an empty string or false is a value and stays.
// Stored title "A" and new title "B" give "B"; without a new title, "A".
void merge_recording_fields(json& entry, const json& stored) {
    if (!entry.is_object() || !stored.is_object()) return;
    const bool in_progress = is_true(stored, "in_progress");
    for (const char* field : kRecordingFields) {
        // The video of an entry stored as still in progress is not carried over; the other video
        // fields are.
        if (in_progress && std::string_view(field) == "video") continue;
        if (auto mine = entry.find(field); mine != entry.end() && !mine->is_null()) continue;
        if (auto theirs = stored.find(field); theirs != stored.end() && !theirs->is_null()) entry[field] = *theirs;
    }
    // The one field where the stored value wins over the new one.
    if (auto kind = stored.find("kind"); kind != stored.end() && !kind->is_null()) entry["kind"] = *kind;
}

// The lock is held from the search to the write, so two upserts of one key cannot both find
// nothing and create two files.
lib::Result<json> upsert_entry(const json& data) {
    std::lock_guard guard(lock());
    const fs::path folder = transcripts_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return lib::fail(storage::write_failure("историю", folder, ec));

    // A null, negative or textual time counts as not given.
    std::optional<std::uint64_t> given;
    if (data.is_object())
        if (auto c = data.find("created_at"); c != data.end()) given = non_negative_integer(*c);
    const std::uint64_t created_at = given.value_or(now_seconds());
    const std::string slug = entry_slug(data);

    // Data that is not an object is stored as an object holding just the creation time, and always
    // in a new file, as it has no key.
    json entry = data.is_object() ? data : json::object();
    entry["created_at"] = created_at;

    const std::string* key = key_text(data);
    if (key && !key->empty()) {
        if (auto found = find_entry(folder, *key)) {
            // With 100 stored, a rewrite without a time keeps 100 and one that brings 500 gets
            // 500, unless the stored entry is marked interrupted: then 100 stays.
            const json& stored = found->entry;
            // A rewrite without its own creation time keeps the stored one, so
            // a finished recording stays where it started; so does any rewrite
            // of a recording a crash cut short (its transcription made later).
            if (!given || is_true(stored, "interrupted"))
                if (auto at = stored.find("created_at"); at != stored.end() && non_negative_integer(*at))
                    entry["created_at"] = *at;
            // "created_at" is already set by now, so the merge leaves it alone.
            merge_recording_fields(entry, stored);
            // Keeps the stored spelling of the path, so that exact lookups by the old key still
            // succeed.
            if (auto stored_key = stored.find("key"); stored_key != stored.end()) entry["key"] = *stored_key;
            // The file keeps its name, even when the creation time or slug would now give another.
            if (auto saved = save_entry(found->file, entry); !saved) return lib::fail(saved.error());
            return entry;
        }
    }

    const std::string stamp = std::to_string(created_at);
    fs::path target = folder / (stamp + "-" + slug + ".json");
    // Entries of one second and slug become "100-x.json", "100-2-x.json", "100-3-x.json".
    // symlink_status makes a dangling link count as taken too.
    for (unsigned n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
        target = folder / (stamp + "-" + std::to_string(n) + "-" + slug + ".json");
    if (auto saved = save_entry(target, entry); !saved) return lib::fail(saved.error());
    return entry;
}

std::optional<json> find_file_entry(std::string_view source) {
    std::lock_guard guard(lock());
    auto found = find_entry(transcripts_dir(), source);
    if (!found) return std::nullopt;
    return std::move(found->entry);
}

// A missing entry is a success with an empty value, so callers can tell it from a failed save.
lib::Result<std::optional<json>> record_compression(std::string_view key, const json& fields) {
    std::lock_guard guard(lock());
    auto found = find_entry(transcripts_dir(), key);
    if (!found) return std::optional<json>{};
    // Each member replaces the stored one, null included.
    if (fields.is_object())
        for (const auto& [name, value] : fields.items()) found->entry[name] = value;
    if (auto saved = save_entry(found->file, found->entry); !saved) return lib::fail(saved.error());
    return std::optional<json>{std::move(found->entry)};
}

std::optional<std::vector<json>> FolderEntries::read_all() {
    auto files = entry_files(transcripts_dir());
    if (!files) return std::nullopt;
    std::vector<json> out;
    // Unreadable files are left out without a word, so the result may be shorter than the listing.
    for (const auto& file : *files)
        if (auto entry = read_entry_file(file)) out.push_back(std::move(*entry));
    return out;
}

std::optional<FoundEntry> FolderEntries::find(std::string_view key) {
    auto found = find_entry(transcripts_dir(), key);
    if (!found) return std::nullopt;
    return std::move(*found);
}

lib::Status FolderEntries::save_entry(const fs::path& file, const json& entry) {
    // The qualifier is needed: a bare save_entry would name this member and call itself without
    // end.
    return history::save_entry(file, entry);
}

std::optional<std::string> FolderEntries::update_transcript_files(const json& entry,
                                                                  const std::vector<Utterance>& utterances,
                                                                  const std::vector<std::string>& names) {
    auto updated = history::update_transcript_files(entry, utterances, names);
    // The sense turns round here: no value means success, a value is the warning.
    if (updated) return std::nullopt;
    return updated.error();
}

}  // namespace history
