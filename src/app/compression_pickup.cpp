/*
 * Finds compression work files left in the watched folder and hands them, together with the
 * journal's entries, to a resume handler on a detached thread. The scan keeps old enough files
 * that carry the configured suffix, pairs each with a source video and drops those whose source
 * the journal already lists. The caller gets the source paths of both lists, journal first, or an
 * empty list when there is nothing to resume or the thread cannot start.
 */
#include "app/compression_pickup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "jobs/compression_resume.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "watch/watch_settings.h"

namespace app {
namespace fs = std::filesystem;

namespace {

// Tried in this order; the first one present is the source.
constexpr std::array<std::string_view, 19> kSourceExts = {
        "mp4", "mov", "mkv",  "avi", "webm", "m4v", "wmv", "flv", "mpg", "mpeg",
        "ts",  "mts", "m2ts", "3gp", "ogv",  "vob", "mxf", "asf", "f4v",
};

// Empty when watching is off or the folder is unset or blank; the scan then finds nothing, but
// journal entries are still resumed.
std::optional<fs::path> watched_folder(const config::Config& settings) {
    if (!watch::watch_enabled(settings)) return std::nullopt;
    const auto folder = config::get_str(settings, "watch_folder");
    if (!folder) return std::nullopt;
    std::string trimmed = text::trim(*folder);
    if (trimmed.empty()) return std::nullopt;
    return fs::path(std::move(trimmed));
}

// Work files are recognised by this ending, so those written under a different suffix are not
// picked up.
std::string compression_suffix(const config::Config& settings) {
    if (const auto suffix = config::get_str(settings, "compression.suffix")) {
        std::string trimmed = text::trim(*suffix);
        if (!trimmed.empty()) return trimmed;
    }
    return "_compressed";
}

// The height set now, not one read from the work file: 719.6 gives 720, 100 gives 240 and 4000
// gives 2160.
std::uint32_t compression_height(const config::Config& settings) {
    const double h = std::round(config::get_f64(settings, "compression.height", 720));
    return static_cast<std::uint32_t>(std::clamp(h, 240.0, 2160.0));
}

// A file whose time cannot be read counts as fresh and is left alone, since it may still be being
// written.
bool is_stale(const fs::path& path, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return false;
    const auto written_sys = std::chrono::file_clock::to_sys(written);
    // A date in the future is not old either.
    return written_sys <= now && now - written_sys >= kStalePartAge;
}

// Follows symbolic links, so a link to a regular file counts; an error counts as no.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// `names`: the folder's names, sorted. A source whose name was too long for
// its work file's gave it a cut stem: then the work file's stem is only the
// start of the source's, and the source is the one whose work file it is.
std::optional<fs::path> find_source(const fs::path& folder, const std::string& stem, const fs::path& work,
                                    const std::string& suffix, const std::vector<std::string>& names) {
    // An exact stem match goes first: for stem "clip", clip.mp4 is chosen even if clip.mov exists
    // too.
    for (const auto ext : kSourceExts) {
        fs::path candidate = folder / (stem + "." + std::string(ext));
        if (is_regular(candidate)) return candidate;
    }
    for (const auto ext : kSourceExts) {
        const std::string ending = "." + std::string(ext);
        for (const auto& name : names) {
            // The name must be longer than stem plus extension, which leaves out the exact names
            // already tried above.
            if (name.size() <= stem.size() + ending.size() || !name.starts_with(stem) || !name.ends_with(ending))
                continue;
            fs::path candidate = folder / name;
            // A shared beginning proves nothing: stem "clip" also begins "clip2.mp4". Only a
            // source whose own work file name equals this one is accepted.
            if (compress::part_path(candidate, suffix).filename() == work.filename() && is_regular(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<compress::Entry> collect_compression_resumes(const config::Config& settings,
                                                         std::vector<compress::Entry> journal,
                                                         std::chrono::system_clock::time_point now) {
    const auto folder = watched_folder(settings);
    if (!folder) return {};
    const std::string suffix = compression_suffix(settings);
    const std::string ending = suffix + ".part.mp4";
    const std::uint32_t height = compression_height(settings);

    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return {};
    // A failed increment turns the iterator into the end, so the names read so far are still used.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (text::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting keeps the results and the choice among cut names the
    // same from run to run.
    std::sort(names.begin(), names.end());

    std::vector<compress::Entry> found;
    for (const auto& name : names) {
        // A name that is nothing but the ending has no stem and is skipped.
        if (name.size() <= ending.size() || !name.ends_with(ending)) continue;
        // With the default suffix, "clip_compressed.part.mp4" is 24 characters and the ending 20,
        // which leaves "clip".
        const std::string stem = name.substr(0, name.size() - ending.size());
        // A partial output of a partial output.
        if (stem.find(".part") != std::string::npos) continue;
        const fs::path work = *folder / name;
        if (!is_stale(work, now)) continue;
        auto src = find_source(*folder, stem, work, suffix, names);
        if (!src) continue;
        found.push_back({std::move(*src), work, height});
    }

    // The journal's entry wins. Paths are compared as spelled, without asking the file system.
    std::erase_if(found, [&journal](const compress::Entry& f) {
        return std::any_of(journal.begin(), journal.end(), [&f](const compress::Entry& j) { return j.src == f.src; });
    });
    return found;
}

std::vector<fs::path> start_watch_and_resume() { return start_watch_and_resume(jobs::resume_compressions); }

std::vector<fs::path> start_watch_and_resume(ResumeHandler resume) {
    // The entries stay in the journal until their resumption settles them: a
    // crash before that finds them again at the next start.
    std::vector<compress::Entry> journal;
    {
        // The lock covers only the read, so the folder scan does not hold up other users of the
        // journal.
        std::lock_guard lock(compress::journal_lock());
        journal = compress::journal_read(compress::journal_path());
    }
    auto found = collect_compression_resumes(config::load(), journal, std::chrono::system_clock::now());
    if (journal.empty() && found.empty()) return {};
    std::vector<fs::path> sources;
    // The paths are copied out before both lists are moved into the thread's lambda and can no
    // longer be read here.
    for (const auto* list : {&journal, &found})
        for (const auto& entry : *list) sources.push_back(entry.src);
    try {
        // The lambda is mutable because it moves its captured lists into the handler, which
        // therefore runs once.
        lib::spawn_thread("vl-compress-resume", [resume = std::move(resume), journal = std::move(journal),
                                                 found = std::move(found)]() mutable {
            resume(std::move(journal), std::move(found));
        }).detach();
    } catch (const std::system_error&) {
        // Dropped without a word; left-behind parts are found again next start.
        return {};
    }
    return sources;
}

}  // namespace app
