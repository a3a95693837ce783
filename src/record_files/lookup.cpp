/*
 * Turns a history key into the paths and title needed to work on a recording. resolve_recording
 * first asks whether the key is a .wav directly in the calls folder: if so, its history entry must
 * name an absolute video path, otherwise resolve_imported picks a video from the entry's own
 * members. Both get the entry through find_record_cached, which remembers the last one found.
 * edit_dir_error then creates the folder an imported recording's base path lies in.
 */
#include "record_files/lookup.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "history/entries.h"
#include "lib/text.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace record_files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kCacheAge = std::chrono::seconds(60);
constexpr std::size_t kSafeNameChars = 60;

// Holds a single entry, the last one found, with its lock guarding all the other fields. The
// steady clock keeps its age right when the system time is changed.
struct RecordCache {
    std::mutex lock;
    std::optional<std::string> key;
    json entry;
    Clock::time_point stored;
};

RecordCache& record_cache() {
    static RecordCache cache;
    return cache;
}

bool is_video_extension(const fs::path& path) {
    static constexpr std::array<std::string_view, 19> kExts = {"mp4", "mov",  "mkv",  "avi",  "m4v", "wmv", "flv",
                                                               "mpg", "mts",  "3gp",  "ogv",  "vob", "mxf", "asf",
                                                               "f4v", "webm", "mpeg", "m2ts", "ts"};
    const std::string ext = path.extension().string();
    // Rejects an empty extension and a lone dot, so the dot can be cut off below.
    if (ext.size() < 2) return false;
    const std::string lower = text::lower_ascii(std::string_view(ext).substr(1));
    return std::find(kExts.begin(), kExts.end(), lower) != kExts.end();
}

// The pointer leads into the entry itself, so it is valid only while that entry lives unchanged.
// Null covers a non-object, an absent member and a value that is not a string.
const std::string* text_member(const json& entry, std::string_view name) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string sha256_prefix_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    char pair[3];
    // Six bytes give twelve hex digits.
    for (int i = 0; i < 6; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

// The entry key's stem without characters a file name cannot hold.
std::string safe_name(const std::string& key) {
    const std::string stem = fs::path(key).stem().string();
    const auto chars = text::decode_utf8(stem);
    if (stem.empty() || !chars) return "Видео";
    std::string kept;
    std::size_t count = 0;
    for (const char32_t c : *chars) {
        // Counts kept characters rather than bytes, so a multi-byte character is never cut in
        // half. Dropped ones do not count: the stem "Plan: v2?" becomes "Plan v2".
        if (count == kSafeNameChars) break;
        if (c < 32 || (c >= 127 && c <= 159) ||
            std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
            continue;
        text::append_utf8(kept, c);
        ++count;
    }
    std::string name = text::trim(kept);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name.empty() ? "Видео" : name;
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Lowercases the text and removes dots and spaces, so "H.265" and "h 265" both become "h265" and
// one search finds either.
std::string compress_tech(const json& entry) {
    const std::string* tech = text_member(entry, "compress_tech");
    if (!tech) return {};
    const auto chars = text::decode_utf8(text::lower_ascii(*tech));
    if (!chars) return {};
    std::string out;
    for (const char32_t c : *chars)
        if (c != '.' && !text::is_unicode_space(c)) text::append_utf8(out, c);
    return out;
}

lib::Result<ResolvedRecording> resolve_imported(std::string_view key) {
    const auto entry = find_record_cached(key);
    if (!entry || !entry->is_object() || entry->empty()) return lib::fail(kNotOurs);
    // An entry whose kind is absent or not a string is still accepted; only a different string
    // rules it out.
    if (const auto kind = entry->find("kind"); kind != entry->end() && kind->is_string() && *kind != "file")
        return lib::fail(kNotOurs);
    if (const auto video = entry->find("video"); video != entry->end() && !video->is_null()) return lib::fail(kNotOurs);
    const std::string* own_key = text_member(*entry, "key");
    if (!own_key || own_key->empty()) return lib::fail(kNotOurs);
    const std::string* file = text_member(*entry, "file");
    const std::string source = file && !file->empty() ? *file : *own_key;

    // Built from the entry's own key, not the one passed in. The hash separates keys with the same
    // stem, such as /a/talk.mp4 and /b/talk.mp4. Changing either part would give existing keys a
    // different base path.
    const fs::path base = video_edit_dir() / (safe_name(*own_key) + " \u00b7 " + sha256_prefix_hex(*own_key) + ".wav");
    auto uncompressed = video_member(*entry, "file");
    if (!uncompressed) uncompressed = video_member(*entry, "key");
    const auto compressed = video_member(*entry, "compressed");
    const std::string tech = compress_tech(*entry);
    const bool keep_original = tech.find("h265") != std::string::npos || tech.find("hevc") != std::string::npos;
    std::vector<fs::path> candidates;
    // The order is the preference: the compressed copy normally comes first, but the uncompressed
    // one does when the compression was H.265.
    for (const auto& c : keep_original ? std::array{uncompressed, compressed} : std::array{compressed, uncompressed})
        if (c) candidates.push_back(*c);
    if (candidates.empty()) return lib::fail(kNotOurs);
    const auto found = std::find_if(candidates.begin(), candidates.end(), is_existing_file);
    // With no candidate on disk the preferred path is returned anyway, so success does not mean
    // the video exists.
    const fs::path video = found != candidates.end() ? *found : candidates.front();
    return ResolvedRecording{base, video, title_from_path(source), true};
}

}  // namespace

fs::path calls_dir() { return paths::data_dir() / "Созвоны"; }
fs::path video_edit_dir() { return paths::data_dir() / "Правка видео"; }

std::string title_from_path(const fs::path& path) {
    const std::string stem = path.stem().string();
    return stem.empty() || !text::is_valid_utf8(stem) ? "Запись" : stem;
}

std::optional<fs::path> video_member(const json& entry, std::string_view name) {
    const std::string* value = text_member(entry, name);
    if (!value || !is_video_extension(*value)) return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> is_in_calls_folder(std::string_view key) {
    const fs::path path{std::string(key)};
    if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
    std::error_code ec;
    // Only the parent is made canonical, so links and ".." in it are resolved while the file
    // itself need not exist. Files in subfolders of the calls folder do not match.
    const auto parent = fs::canonical(path.parent_path(), ec);
    if (ec) return std::nullopt;
    const auto calls = fs::canonical(calls_dir(), ec);
    if (ec || parent != calls || path.extension() != ".wav") return std::nullopt;
    return path;
}

std::optional<json> load_record(std::string_view key) {
    std::lock_guard lock(history::lock());
    auto found = history::find_entry_of_path(history::transcripts_dir(), key);
    if (!found) return std::nullopt;
    return std::move(found->entry);
}

std::optional<json> find_record_cached(std::string_view key) {
    auto& cache = record_cache();
    {
        std::lock_guard lock(cache.lock);
        // Returns a copy, so the caller's entry is unaffected when the cache is replaced.
        if (cache.key && *cache.key == key && Clock::now() - cache.stored < kCacheAge) return cache.entry;
    }
    // Loaded with the cache lock released, so that lock is never held while load_record waits for
    // the history lock. Failed lookups are not remembered and search the history again.
    auto entry = load_record(key);
    if (!entry) return std::nullopt;
    std::lock_guard lock(cache.lock);
    cache.key = std::string(key);
    cache.entry = *entry;
    cache.stored = Clock::now();
    return entry;
}

// Without this call a changed entry could still be served in its old form until its 60 seconds run
// out.
void clear_record_cache() {
    auto& cache = record_cache();
    std::lock_guard lock(cache.lock);
    cache.key.reset();
    cache.entry = nullptr;
}

lib::Result<ResolvedRecording> resolve_recording(std::string_view key) {
    const auto call = is_in_calls_folder(key);
    if (!call) return resolve_imported(key);
    const auto entry = find_record_cached(key);
    if (!entry) return lib::fail(kNotInHistory);
    const std::string* video = text_member(*entry, "video");
    // An empty or relative path would name a file in whatever folder the program runs in.
    if (!video || video->empty() || !fs::path(*video).is_absolute()) return lib::fail(kNoVideo);
    // The title comes from the video's name, while the base path is the key as it was given.
    return ResolvedRecording{*call, fs::path(*video), title_from_path(*video), false};
}

lib::Status edit_dir_error(const ResolvedRecording& recording) {
    if (!recording.imported || !recording.base.has_parent_path()) return {};
    std::error_code ec;
    // A folder that already exists is no error, so calling this repeatedly is fine.
    fs::create_directories(recording.base.parent_path(), ec);
    if (ec) return lib::fail("Папка правки не создалась: " + storage::write_reason(ec));
    return {};
}

}  // namespace record_files
