#include "jobs/kept_jobs.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/write_failure.h"
#include "compress/journal.h"
#include "events/notices.h"
#include "jobs/enqueue.h"
#include "jobs/failure_entry.h"
#include "jobs/job_records.h"
#include "jobs/queue_keeper.h"
#include "jobs/run_job.h"
#include "config/config.h"
#include "lib/json_in.h"
#include "lib/state_store.h"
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

// Moves a kept file nothing can be taken from out of the way, beside the
// ones set aside before; says where, or why it stays.
std::string set_aside(const fs::path& file) {
    const auto moved = fsutil::move_to_free_name(file, file.parent_path(), file.filename().string() + ".broken");
    if (moved) return "отложена в " + moved->filename().string();
    std::error_code ec;
    fs::remove(file, ec);
    return "не отложена (" + storage::write_reason(moved.error()) + ") и удалена";
}

// Why a kept job's file cannot be taken up, or nothing when it can.
std::optional<std::string> not_a_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_regular_file(status)) return std::nullopt;
    if (!fs::exists(status)) return "файла из прошлого запуска больше нет";
    if (fs::is_fifo(status)) return "на месте файла из прошлого запуска канал (FIFO), не файл";
    if (fs::is_directory(status)) return "на месте файла из прошлого запуска папка, не файл";
    return "на месте файла из прошлого запуска не обычный файл (устройство или сокет)";
}

// A record as a log line names it: its head, should it be huge.
std::string record_text(const json& record) {
    constexpr std::size_t kShown = 300;
    std::string text = record.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() <= kShown) return text;
    std::size_t keep = kShown;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep) + "… (" + std::to_string(text.size()) + " байт)";
}

// A job cut while it compressed: its compression has one owner, the
// journal's pick-up, which settles its work file and queues it again
// itself. Taken up here as well, the two would race for the work file.
bool cut_in_compression(const fs::path& path, const std::vector<fs::path>& compressions_taken_up) {
    return std::any_of(compressions_taken_up.begin(), compressions_taken_up.end(),
                       [&path](const fs::path& source) { return compress::same_source(source, path); });
}

// "a.mp4, b.wav и ещё 3": the names of the files a notice tells of.
std::string some_names(const std::vector<std::string>& names) {
    constexpr std::size_t kNamed = 3;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > kNamed) out += " и ещё " + std::to_string(names.size() - kNamed);
    return out;
}

}  // namespace

fs::path kept_jobs_path() { return paths::data_dir() / "pending_jobs.json"; }

std::vector<KeptJob> read_kept_jobs(const fs::path& file, std::vector<std::string>& problems) {
    const auto bytes = fsutil::read_work_file(file);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory)
            problems.push_back("очередь прошлого запуска не прочитана: " + storage::read_reason(bytes.error()));
        return {};
    }
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_array()) {
        problems.push_back("очередь прошлого запуска повреждена");
        return {};
    }
    std::vector<KeptJob> kept;
    for (const auto& record : *parsed) {
        if (auto job = kept_from(record))
            kept.push_back(std::move(*job));
        else
            problems.push_back("в очереди прошлого запуска не разобрана запись: " + record_text(record));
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
    if (const auto written = fsutil::write_atomic(file, bytes); !written)
        return lib::fail(storage::write_reason(written.error()));
    return {};
}

namespace {

// What of a kept file was lost: the records skipped, and where a file with
// nothing usable in it went (empty when it was not set aside).
struct KeptDamage {
    std::size_t problems = 0;
    std::string set_aside;
};

// The kept file's jobs, its problems named; a file with nothing usable in it
// is set aside. The kept file's lock is held.
std::vector<KeptJob> read_kept_file(const fs::path& file, KeptDamage& damage) {
    std::vector<std::string> problems;
    auto kept = read_kept_jobs(file, problems);
    damage.problems = problems.size();
    if (!problems.empty() && kept.empty()) {
        damage.set_aside = set_aside(file);
        // The file's own fault names where it went; bad records alone are told apart.
        if (problems.size() == 1 && !problems[0].starts_with("в очереди"))
            problems[0] += " — " + damage.set_aside;
        else
            problems.push_back("очередь прошлого запуска " + damage.set_aside);
    }
    for (const auto& problem : problems) logs::warn(problem);
    return kept;
}

// The start's notices of what the kept file gave and lost.
void tell_kept(const KeptDamage& damage, std::size_t skipped_files, const std::vector<std::string>& resumed) {
    if (!damage.set_aside.empty())
        events::notice("Очередь прошлого запуска не прочитана и " + damage.set_aside +
                               ": её файлы не продолжатся сами, добавьте их снова",
                       true);
    else if (damage.problems + skipped_files)
        events::notice("Из очереди прошлого запуска не взято файлов: " +
                               std::to_string(damage.problems + skipped_files) + " — подробности в журнале",
                       true);
    if (!resumed.empty()) events::notice("Продолжаю файлы прошлого запуска: " + some_names(resumed));
}

}  // namespace

std::vector<KeptJob> keep_jobs_for_next_start(AppState& state) {
    state.queue_kept_for_exit.store(true);
    // What the file holds then is the queue as this run kept it, which the
    // taken jobs are: it is written anew, not added to.
    const bool own_record = stop_keeping_queue();
    const auto taken = take_jobs_in_work(state);
    if (taken.empty() && !own_record) return {};
    std::lock_guard lock(kept_file_lock());
    const fs::path file = kept_jobs_path();
    KeptDamage damage;
    auto kept = own_record ? std::vector<KeptJob>{} : read_kept_file(file, damage);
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
    if (added.empty() && !own_record) return {};
    if (kept.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return {};
    }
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

void take_up_kept_jobs(lib::App& app, const std::vector<fs::path>& compressions_taken_up) {
    std::vector<KeptJob> kept;
    KeptDamage damage;
    {
        std::lock_guard lock(kept_file_lock());
        kept = read_kept_file(kept_jobs_path(), damage);
    }
    std::size_t skipped = 0;
    std::vector<std::string> resumed;
    for (const auto& job : kept) {
        const std::string path = job.job.path.string();
        if (const auto why = not_a_file(job.job.path)) {
            logs::warn("очередь: " + *why + " — " + path);
            ++skipped;
            continue;
        }
        if (job.cut && cut_in_compression(job.job.path, compressions_taken_up)) {
            logs::info("очередь: сжатие прерванного файла продолжит журнал сжатий: " + path);
            resumed.push_back(job_name(job.job.path));
            continue;
        }
        logs::info(std::string(job.cut ? "очередь: продолжаю файл, прерванный выходом: "
                                       : "очередь: беру файл, ждавший в очереди прошлого запуска: ") +
                   path);
        // The same file under another name (through "..", a link) is queued once.
        if (const auto queued = enqueue_job(app, job.job, kKeptSource); !queued) {
            logs::warn("очередь: файл прошлого запуска не взят (" + queued.error() + ") — " + path);
            ++skipped;
            continue;
        }
        resumed.push_back(job_name(job.job.path));
    }
    tell_kept(damage, skipped, resumed);
    // The file is left in place till then: a kill meanwhile finds it again.
    keep_queue_on_disk(lib::states().get<AppState>());
}

}  // namespace jobs
