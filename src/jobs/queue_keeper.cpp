#include "jobs/queue_keeper.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "jobs/job_records.h"
#include "jobs/kept_jobs.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

struct Keeper {
    std::mutex lock;
    std::condition_variable wake;
    AppState* state = nullptr;  // set while keeping
    bool thread_started = false;
    std::uint64_t changes = 0;
    std::uint64_t written = 0;
    // Held for the whole of a write: who stops the keeping waits it out.
    std::mutex write_lock;
};

// Never destroyed: the keeper thread may still wait on it while the process ends.
Keeper& keeper() {
    static auto* k = new Keeper;
    return *k;
}

// The running job first, as a session's end keeps them; one the user
// cancelled is not the next start's. The queue lock is taken first and the
// running job read under it, as the enqueue step's duplicate test does, so
// a job the worker moves from one to the other is seen once.
std::vector<KeptJob> jobs_in_work(AppState& state) {
    std::vector<KeptJob> jobs;
    std::lock_guard lock(state.queue_lock);
    {
        std::lock_guard current(state.current_job_lock);
        if (const auto& running = state.current_job;
            running && running->job && !running->finished->load() && !running->cancel->load())
            jobs.push_back({*running->job, true});
    }
    for (const auto& job : state.queue) jobs.push_back({job, false});
    return jobs;
}

// The kept file is JSON: a name that is not UTF-8 cannot go into it. Each
// such file is named once.
void leave_out_unnamed(std::vector<KeptJob>& jobs, std::set<std::string>& named) {
    std::erase_if(jobs, [&named](const KeptJob& kept) {
        if (text::is_valid_utf8(kept.job.path.string())) return false;
        if (const auto key = job_key(kept.job.path); named.insert(key).second)
            logs::warn("очередь: имя файла не записать на диск — после сбоя не продолжится: " + key);
        return true;
    });
}

// One record of the queue as it stands: an empty one leaves no file.
lib::Status write_record(AppState& state, std::set<std::string>& named) {
    auto jobs = jobs_in_work(state);
    leave_out_unnamed(jobs, named);
    const fs::path file = kept_jobs_path();
    if (!jobs.empty()) return write_kept_jobs(file, jobs);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return lib::fail(ec.message());
    return {};
}

void keep_writing() {
    auto& k = keeper();
    std::set<std::string> named;
    bool failing = false;
    for (;;) {
        std::unique_lock lock(k.lock);
        k.wake.wait(lock, [&k] { return k.state && k.changes != k.written; });
        k.written = k.changes;
        AppState& state = *k.state;
        std::lock_guard writing(k.write_lock);
        lock.unlock();
        const auto written = write_record(state, named);
        // Told once until a write succeeds again: the queue changes often.
        if (!written && !failing)
            logs::error("очередь: не сохранилась на диск — после сбоя её файлы не продолжатся: " + written.error());
        else if (written && failing)
            logs::info("очередь: снова сохраняется на диск");
        failing = !written;
    }
}

}  // namespace

void keep_queue_on_disk(AppState& state) {
    auto& k = keeper();
    {
        std::lock_guard lock(k.lock);
        // The kept file is the exit's record now.
        if (state.queue_kept_for_exit.load()) return;
        k.state = &state;
        ++k.changes;
        if (!k.thread_started) {
            try {
                lib::spawn_thread("vl-queue-keeper", keep_writing).detach();
                k.thread_started = true;
            } catch (const std::system_error& e) {
                k.state = nullptr;
                logs::error(std::string("очередь: поток записи на диск не запустился — после сбоя её файлы не "
                                        "продолжатся: ") +
                            e.what());
                return;
            }
        }
    }
    k.wake.notify_one();
}

bool stop_keeping_queue() {
    auto& k = keeper();
    bool was_keeping = false;
    {
        std::lock_guard lock(k.lock);
        was_keeping = k.state != nullptr;
        k.state = nullptr;
    }
    std::lock_guard written(k.write_lock);
    return was_keeping;
}

void queue_changed() {
    auto& k = keeper();
    {
        std::lock_guard lock(k.lock);
        ++k.changes;
    }
    k.wake.notify_one();
}

void forget_queue_at_quit() {
    if (!stop_keeping_queue()) return;
    std::error_code ec;
    fs::remove(kept_jobs_path(), ec);
    if (ec) logs::warn("выход: очередь осталась на диске и продолжится при следующем запуске: " + ec.message());
}

}  // namespace jobs
