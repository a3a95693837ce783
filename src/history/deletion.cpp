#include "history/deletion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "history/entries.h"
#include "history/index.h"
#include "history/unfinished.h"
#include "lib/siphash.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/trash.h"
#include "record_files/record_files.h"
#include "record_files/same_path.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string text_member(const json& entry, const char* name) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stem rule of a recording's side files: the recording's own, cut where
// the name would not fit the file system.
std::string side_stem(const fs::path& video) { return record_files::work_stem(video); }

fs::path hidden_dir(const fs::path& video) {
    const fs::path parent = video.parent_path();
    return (parent.empty() ? fs::path(".") : parent) / record_files::kWorkDirName;
}

// The nine side files of a video, in the order they are sent to the Trash:
// tracks, camera and cleaned microphone in the hidden folder, then the tracks
// that older recordings left beside the video.
std::vector<fs::path> side_files(const fs::path& video) {
    const std::string stem = side_stem(video);
    const fs::path hidden = hidden_dir(video);
    std::vector<fs::path> out = {hidden / (stem + ".sys.m4a"), hidden / (stem + ".mic.m4a"),
                                 hidden / (stem + ".camera.mp4"), hidden / (stem + ".camera.json"),
                                 hidden / (stem + ".mic.clean.m4a")};
    for (const auto& p : record_files::track_names(video)) out.push_back(p);
    return out;
}

bool is_video_name(const fs::path& video) {
    std::string ext = video.extension().string();  // none for ".name"
    if (!ext.empty()) ext.erase(0, 1);
    if (!text::is_valid_utf8(ext)) return false;
    ext = text::lower_ascii(ext);
    return ext == "mp4" || ext == "mkv" || ext == "mov" || ext == "webm";
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Whether `inner` lies inside `outer`, both canonical, component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// Which of `names` the folder lists first; the first of them when none is listed.
std::string first_listed(const fs::path& folder, const std::vector<std::string>& names) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::find(names.begin(), names.end(), name) != names.end()) return name;
    }
    return names.front();
}

}  // namespace

lib::Status move_to_recycle_bin(std::string_view path) {
    // A relative path would name whatever lies under the current folder.
    if (!fs::path(path).is_absolute()) return lib::fail("путь не полный, в Корзину не отправляю: " + std::string(path));
    return platform::move_to_trash(std::string(path));
}

fs::path words_path(std::string_view key) {
    std::string message(key);
    message.push_back(static_cast<char>(0xFF));  // ends the text, as for every hashed string
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.json",
                  static_cast<unsigned long long>(lib::siphash(1, 3, 0, 0, message)));
    return paths::data_dir() / "words" / name;
}

lib::Result<bool> delete_entry(std::string_view key, std::optional<std::uint64_t> created_at, bool with_video) {
    std::lock_guard guard(lock());
    const fs::path folder = transcripts_dir();

    struct Match {
        fs::path file;
        json entry;
        std::uint64_t at;
    };
    // The index names the files whose keys can be the same path; each is read
    // and checked as a scan of the folder would check it. Reading every entry
    // file instead held the lock for seconds in a long history. An entry of a
    // known time is looked for first where a rebuild has it or names it.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const auto matches_among = [&](const std::vector<std::string>& names) {
        std::vector<Match> found;
        for (const auto& name : names) {
            const fs::path file = folder / name;
            auto entry = read_entry_file(file);  // gone since it was indexed: no match
            if (!entry || !entry->is_object()) continue;
            const auto k = entry->find("key");
            if (k == entry->end() || !k->is_string() || !record_files::same_path(k->get_ref<const std::string&>(), key))
                continue;
            const std::uint64_t at = created_at_of(*entry);
            if (created_at && at != *created_at) continue;
            found.push_back({file, std::move(*entry), at});
        }
        return found;
    };
    std::vector<Match> matches;
    bool looked_at_all = false;
    if (created_at) {
        auto first = files_first_for_entry(folder, key, *created_at);
        matches = matches_among(first.files);
        looked_at_all = first.whole;
    }
    if (matches.empty() && !looked_at_all) matches = matches_among(files_for_same_path(folder, key));
    if (matches.empty()) return false;
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.at > b.at; });
    // Among entries of one creation time the first in the folder's listing
    // goes; the listing of names alone decides it.
    if (matches.size() > 1 && matches[1].at == matches[0].at) {
        std::vector<std::string> tied;
        for (const auto& m : matches)
            if (m.at == matches[0].at) tied.push_back(m.file.filename().string());
        const std::string first = first_listed(folder, tied);
        std::stable_partition(matches.begin(), matches.end(),
                              [&](const Match& m) { return m.file.filename().string() == first; });
    }
    const Match& victim = matches.front();

    const std::string video = text_member(victim.entry, "video");
    if (with_video && !video.empty()) {
        const fs::path video_path(video);
        if (!is_video_name(video_path)) {
            logs::warn("история: «" + video + "» не ролик — в Корзину не отправляю");
        } else {
            if (is_file(video_path)) {
                if (auto moved = move_to_recycle_bin(video); !moved) {
                    logs::warn("история: ролик " + video + " не ушёл в Корзину: " + moved.error());
                    return lib::fail("Ролик не ушёл в Корзину — возможно, он открыт в плеере. Запись не удалена.");
                }
            }
            bool tracks_left = false;
            for (const auto& side : side_files(video_path)) {
                if (!is_file(side)) continue;
                if (auto moved = move_to_recycle_bin(side.string()); !moved) {
                    logs::warn("история: " + side.string() + " не ушёл в Корзину: " + moved.error());
                    tracks_left = true;
                }
            }
            // Only an empty folder goes; the editor's project may still be in it.
            if (fs::is_directory(fs::symlink_status(hidden_dir(video_path), ec)))
                fs::remove(hidden_dir(video_path), ec);
            if (tracks_left) {
                // The record stays, so deleting it again sends what is left.
                logs::info("история: ролик " + video + " — в Корзину, часть дорожек осталась на месте");
                return lib::fail(kTracksLeft);
            }
            logs::info("история: ролик " + video + " и его дорожки — в Корзину");
        }
    }

    if (!fs::remove(victim.file, ec) || ec)
        return lib::fail("Запись не удалилась из Истории: " +
                         storage::remove_reason(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    note_removed(victim.file);

    const auto k = victim.entry.find("key");
    const std::string words_key = k != victim.entry.end() && k->is_string() ? k->get<std::string>() : std::string(key);
    fs::remove(words_path(words_key), ec);

    const std::string app_md = text_member(victim.entry, "app_md");
    if (!app_md.empty()) {
        std::error_code e1, e2;
        const fs::path own = fs::canonical(paths::data_dir() / "Расшифровки", e1);
        const fs::path copy = fs::canonical(app_md, e2);
        if (!e1 && !e2 && copy != own && inside(copy, own)) {
            if (!fs::remove(copy, ec) && ec)
                logs::warn("не удалось удалить копию расшифровки " + app_md + ": " + storage::remove_reason(ec));
        }
    }
    return true;
}

}  // namespace history
