#pragma once
// The file jobs a session's end cuts short, and those still waiting behind
// them, kept in the data folder so that the next start queues them again.
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/app_state.h"
#include "lib/app.h"

namespace jobs {

// What the history entry of a job cut at the exit says, in place of an
// earlier run's error.
inline constexpr const char* kCutAtExit = "обработка прервана: программа завершилась";

// The source label of a job queued again at start.
inline constexpr const char* kKeptSource = "прерванная очередь";

// "pending_jobs.json" in the data folder.
std::filesystem::path kept_jobs_path();

struct KeptJob {
    Job job;
    bool cut = false;  // it was running when the program ended
};

std::vector<KeptJob> read_kept_jobs(const std::filesystem::path& file, std::vector<std::string>& problems);
lib::Status write_kept_jobs(const std::filesystem::path& file, const std::vector<KeptJob>& jobs);

// The session's end: empties the queue, asks the running job to stop (one
// the user already cancelled is not kept) and adds them all to the kept file, running job first, each named in one log
// line; gives the cut jobs newly kept. A second call adds what came since.
[[nodiscard]] std::vector<KeptJob> keep_jobs_for_next_start(AppState& state);

// Makes each cut transcription's entry say it was cut, not what an earlier
// run of it ended with; a transcript the file already has stays, and a cut
// compression leaves the history as it is. Waits for the history, so it
// comes after what must not wait.
void mark_cut_jobs(const std::vector<KeptJob>& cut);

// The start: queues the kept jobs again, each named in one log line, then
// keeps the queue on disk as it changes, which replaces the file. A damaged
// file is set aside, a damaged record or a file that is gone is named and
// skipped; a job cut in a compression the start's pick-up settles
// (`compressions_taken_up`, their sources) is left to it; the rest is queued.
void take_up_kept_jobs(lib::App& app, const std::vector<std::filesystem::path>& compressions_taken_up = {});

}  // namespace jobs
