#include "jobs/kept_jobs.h"

#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jobs/enqueue.h"
#include "jobs/failure_entry.h"
#include "jobs/job_records.h"
#include "jobs/run_job.h"
#include "config/config.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace jobs {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The road of a session's end may run it twice (its start and its end).
std::mutex& kept_file_lock() {
    static std::mutex lock;
    return lock;
}

json kept_record(const KeptJob& kept) {
    json record = {{"path", kept.job.path.string()}, {"cut", kept.cut}};
    if (kept.job.action) record["action"] = *kept.job.action;
    if (kept.job.batch) record["batch"] = *kept.job.batch;
    if (kept.job.model) record["model"] = *kept.job.model;
    return record;
}

std::optional<std::string> optional_text(const json& record, const char* key, bool& valid) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) valid = false;
    return it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

std::optional<KeptJob> kept_from(const json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto path = record.find("path");
    if (path == record.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
    bool valid = true;
    KeptJob kept;
    kept.job.path = fs::path(path->get<std::string>());
    kept.job.action = optional_text(record, "action", valid);
    kept.job.model = optional_text(record, "model", valid);
    if (const auto batch = record.find("batch"); batch != record.end() && !batch->is_null()) {
        if (!batch->is_number_unsigned()) return std::nullopt;
        kept.job.batch = batch->get<std::uint64_t>();
    }
    if (const auto cut = record.find("cut"); cut != record.end()) {
        if (!cut->is_boolean()) return std::nullopt;
        kept.cut = cut->get<bool>();
    }
    if (!valid) return std::nullopt;
    return kept;
}

bool already_kept(const std::vector<KeptJob>& kept, const fs::path& path) {
    for (const auto& k : kept)
        if (same_job_file(k.job.path, path)) return true;
    return false;
}

// The queue taken out, and the running job asked to stop: the worker must not
// start the next file while the program winds down. A job the user already
// asked to stop is not the next start's to run.
std::vector<KeptJob> take_jobs_in_work(AppState& state) {
    std::vector<KeptJob> taken;
    std::lock_guard lock(state.queue_lock);
    {
        std::lock_guard current(state.current_job_lock);
        if (auto& running = state.current_job;
            running && !running->finished->load() && running->job && !running->cancel->exchange(true))
            taken.push_back({*running->job, true});
    }
    for (auto& job : state.queue) taken.push_back({std::move(job), false});
    state.queue.clear();
    return taken;
}

void log_kept(const KeptJob& kept) {
    logs::info(std::string(kept.cut ? "выход: прерван, продолжится при следующем запуске: "
                                    : "выход: ждал в очереди, будет обработан при следующем запуске: ") +
               kept.job.path.string());
}

void set_aside(const fs::path& file) {
    fs::path broken = file;
    broken += ".broken";
    std::error_code ec;
    fs::rename(file, broken, ec);
    if (ec) fs::remove(file, ec);
}

bool is_present(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

}  // namespace

fs::path kept_jobs_path() { return paths::data_dir() / "pending_jobs.json"; }

std::vector<KeptJob> read_kept_jobs(const fs::path& file, std::vector<std::string>& problems) {
    const auto bytes = fsutil::read_work_file(file);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory)
            problems.push_back("очередь прошлого запуска не прочитана: " + bytes.error().message());
        return {};
    }
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_array()) {
        problems.push_back("очередь прошлого запуска повреждена — отложена в " + file.filename().string() + ".broken");
        return {};
    }
    std::vector<KeptJob> kept;
    for (const auto& record : *parsed) {
        if (auto job = kept_from(record))
            kept.push_back(std::move(*job));
        else
            problems.push_back("в очереди прошлого запуска не разобрана запись: " + record.dump());
    }
    return kept;
}

lib::Status write_kept_jobs(const fs::path& file, const std::vector<KeptJob>& jobs) {
    std::string bytes;
    try {
        json list = json::array();
        for (const auto& kept : jobs) list.push_back(kept_record(kept));
        bytes = list.dump();
    } catch (const json::exception& e) {
        // A path that is not valid UTF-8 cannot be stored in JSON.
        return lib::fail(e.what());
    }
    if (const auto written = fsutil::write_atomic(file, bytes); !written) return lib::fail(written.error().message());
    return {};
}

namespace {

// The kept file's jobs, its problems named; a file with nothing usable in it
// is set aside. The kept file's lock is held.
std::vector<KeptJob> read_kept_file(const fs::path& file) {
    std::vector<std::string> problems;
    auto kept = read_kept_jobs(file, problems);
    for (const auto& problem : problems) logs::warn(problem);
    if (!problems.empty() && kept.empty()) set_aside(file);
    return kept;
}

}  // namespace

std::vector<KeptJob> keep_jobs_for_next_start(AppState& state) {
    const auto taken = take_jobs_in_work(state);
    if (taken.empty()) return {};
    std::lock_guard lock(kept_file_lock());
    const fs::path file = kept_jobs_path();
    auto kept = read_kept_file(file);
    std::vector<KeptJob> added;
    for (const auto& job : taken) {
        if (already_kept(kept, job.job.path)) continue;
        // The kept file is JSON: a name that is not UTF-8 cannot go into it.
        if (!text::is_valid_utf8(job.job.path.string())) {
            logs::warn("выход: имя файла не записать в очередь — не будет продолжен: " + job_key(job.job.path));
            continue;
        }
        kept.push_back(job);
        added.push_back(job);
    }
    if (added.empty()) return {};
    if (const auto written = write_kept_jobs(file, kept); !written) {
        logs::error("выход: очередь не сохранилась — необработанными остались: " + written.error());
        for (const auto& job : added) logs::warn("выход: не будет продолжен: " + job.job.path.string());
        return {};
    }
    for (const auto& job : added) log_kept(job);
    std::erase_if(added, [](const KeptJob& job) { return !job.cut; });
    return added;
}

void mark_cut_jobs(const std::vector<KeptJob>& cut) {
    const auto settings = config::load();
    for (const auto& job : cut) {
        // A cut compression comes back as a compression: its row is no
        // failed transcription.
        if (const auto plan = settle_plan(job.job.action, settings); plan && !plan->transcribe) continue;
        const std::string key = job_key(job.job.path);
        if (const auto marked = keep_failure_entry(job.job.path, key, kCutAtExit); !marked)
            logs::warn("выход: строка Истории не отметила прерванный файл: " + marked.error());
    }
}

void take_up_kept_jobs(lib::App& app) {
    std::vector<KeptJob> kept;
    {
        std::lock_guard lock(kept_file_lock());
        const fs::path file = kept_jobs_path();
        kept = read_kept_file(file);
        std::error_code ec;
        fs::remove(file, ec);
    }
    for (const auto& job : kept) {
        const std::string path = job.job.path.string();
        if (!is_present(job.job.path)) {
            logs::warn("очередь: файла из прошлого запуска больше нет — " + path);
            continue;
        }
        logs::info(std::string(job.cut ? "очередь: продолжаю файл, прерванный выходом: "
                                       : "очередь: беру файл, ждавший в очереди прошлого запуска: ") +
                   path);
        enqueue_job(app, job.job, kKeptSource);
    }
}

}  // namespace jobs
