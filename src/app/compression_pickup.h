#pragma once
// Start-up pick-up of compressions the previous run left unfinished: the
// journal's entries, and stale partial outputs in the watched folder.
#include <chrono>
#include <functional>
#include <vector>

#include "config/config.h"
#include "compress/journal.h"

namespace app {

// A partial output younger than this may still be written by someone.
inline constexpr std::chrono::seconds kStalePartAge{600};

// Stale partial outputs in the watched folder whose source sits beside them,
// except those whose source the journal already lists.
std::vector<compress::Entry> collect_compression_resumes(const config::Config& settings,
                                                         std::vector<compress::Entry> journal,
                                                         std::chrono::system_clock::time_point now);

using ResumeHandler = std::function<void(std::vector<compress::Entry> journal, std::vector<compress::Entry> found)>;

// Takes over the journal (rewriting it empty), scans the watched folder, and
// hands both lists to jobs::resume_compressions on the detached thread
// "vl-compress-resume". Does nothing more when both lists are empty. Gives
// the sources of the compressions handed over: theirs to settle alone.
std::vector<std::filesystem::path> start_watch_and_resume();
// The same with another receiver of the lists (tests).
std::vector<std::filesystem::path> start_watch_and_resume(ResumeHandler resume);

}  // namespace app
