/*
 * Turns job paths into the keys and names the pages show, and uses the keys to list and cancel
 * work. A key comes from the path's bytes through lossy_text, which steps over them with utf8_run;
 * the same-file test compares path components first. queue_snapshot and cancel_job take the
 * state's locks one after another, not nested, so a snapshot is not one frozen moment: a job may
 * leave the queue before the active job is read.
 */
#include "jobs/job_records.h"

#include <vector>

#include "jobs/job_steps.h"
#include "events/events.h"
#include "jobs/job_failures.h"
#include "jobs/queue_keeper.h"
#include "lib/text.h"
#include "record_files/same_path.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or of its longest valid
// beginning (at least 1) negated when it is broken.
int utf8_run(std::string_view s, std::size_t i) {
    // The caller must pass i below s.size(). A lone continuation byte, C0, C1 and F5 to FF can
    // start no sequence and give -1.
    const auto b = static_cast<unsigned char>(s[i]);
    int need = 0;
    // These bounds hold for the second byte only: A0 after E0 and 90 after F0 shut out overlong
    // forms, 9F after ED shuts out surrogates, and 8F after F4 stops at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF)
        need = 1;
    else if (b == 0xE0)
        need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC)
        need = 2;
    else if (b == 0xED)
        need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF)
        need = 2;
    else if (b == 0xF0)
        need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
        need = 3;
    else if (b == 0xF4)
        need = 3, hi = 0x8F;
    else
        return -1;
    for (int k = 1; k <= need; ++k) {
        // The k bytes before the bad or missing one are skipped as one unit: in E2 82 41 the byte
        // 41 fails at k = 2, the result is -2, and lossy_text writes a single U+FFFD and then
        // keeps the "A".
        if (i + k >= s.size()) return -k;
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return -k;
    }
    return need + 1;
}

std::string lossy_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // n is never 0, so both branches move i forward and the loop ends.
        const int n = utf8_run(s, i);
        if (n > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

// The path's components, ignoring repeated separators, "." and a trailing separator.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    const std::string& text = path.native();
    // The leading "/" is a component of its own, which keeps "/a" and "a" apart. "/a//b/./" gives
    // "/", "a", "b"; ".." is not resolved and stays a component.
    if (!text.empty() && text.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < text.size()) {
        const auto next = text.find('/', i);
        const auto end = next == std::string::npos ? text.size() : next;
        const std::string part = text.substr(i, end - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = end + 1;
    }
    return out;
}

}  // namespace

std::string job_key(const fs::path& path) { return lossy_text(path.native()); }

std::string job_name(const fs::path& path) {
    const auto parts = components(path);
    if (parts.empty()) return "файл";
    const std::string& last = parts.back();
    if (last == "/" || last == ".." || !text::is_valid_utf8(last)) return "файл";
    return last;
}

bool same_job_file(const fs::path& a, const fs::path& b) {
    // The text comparison comes first and needs no disk; same_path is asked only when the
    // spellings differ.
    if (components(a) == components(b)) return true;
    return record_files::same_path(a.native(), b.native());
}

bool path_key(std::string_view key, const fs::path& job_path) { return job_key(job_path) != key; }

nlohmann::json queue_snapshot(AppState& state) {
    nlohmann::json pending = nlohmann::json::array();
    {
        std::lock_guard lock(state.queue_lock);
        queue_snapshot_items(state.queue.begin(), state.queue.end(), pending);
    }
    nlohmann::json active = nullptr;
    {
        std::lock_guard lock(state.current_job_lock);
        const auto& job = state.current_job;
        if (job && !job->cancel->load() && !job->finished->load())
            active = {{"key", job->key}, {"name", job_name(fs::path(job->key))}};
    }
    return {{"active", std::move(active)},
            {"pending", std::move(pending)},
            {"failed", jobs::failures_since_start(state)}};
}

std::vector<std::string> names_in_work(AppState& state) {
    const auto snapshot = queue_snapshot(state);
    std::vector<std::string> names;
    if (snapshot["active"].is_object()) names.push_back(snapshot["active"]["name"].get<std::string>());
    for (const auto& job : snapshot["pending"]) names.push_back(job["name"].get<std::string>());
    return names;
}

std::string cancel_job(AppState& state, const std::string& file) {
    bool removed = false;
    {
        // The queue is rebuilt under the lock, so the jobs that stay keep their order and every
        // job with this key goes, duplicates included.
        std::lock_guard lock(state.queue_lock);
        std::deque<Job> kept;
        for (auto& job : state.queue) {
            if (path_key(file, job.path))
                kept.push_back(std::move(job));
            else
                removed = true;
        }
        state.queue.swap(kept);
    }
    // Once a queued job was taken out the call ends here; the links and the running job are not
    // looked at.
    if (removed) {
        queue_changed();
        // An interrupted compression of this file must not come back at the next start.
        job_steps().journal_remove(fs::path(file));
        return "queued";
    }
    {
        std::lock_guard lock(state.links_lock);
        const auto it = state.links_in_work.find(file);
        if (it != state.links_in_work.end()) {
            // An entry may hold no flag; the request is still announced and answered as "active".
            if (it->second) it->second->store(true);
            events::emit("job:cancel-requested", {{"key", file}});
            return "active";
        }
    }
    bool asked = false;
    {
        std::lock_guard lock(state.current_job_lock);
        const auto& job = state.current_job;
        // Only `finished` is tested, so asking again for a job already told to stop also answers
        // "active", while one whose result is final answers "".
        if (job && job->key == file && !job->finished->load()) {
            job->cancel->store(true);
            asked = true;
        }
    }
    if (!asked) return "";
    queue_changed();
    events::emit("job:cancel-requested", {{"key", file}});
    return "active";
}

}  // namespace jobs
