#include "history/outside_watch.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "history/aside.h"
#include "history/entries.h"
#include "history/index.h"
#include "platform/dir_watch.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A burst (a copy of hundreds of files) is told once it is quiet this long,
// or at least this often while it lasts.
constexpr auto kLookEvery = 200ms;
constexpr auto kTellAtLeastEvery = 1s;
// A folder not there yet (no entry written so far) is looked for again.
constexpr auto kReopenEvery = 2s;

void tell_changes(const fs::path& folder) {
    std::vector<EntryChange> changes;
    {
        std::lock_guard guard(lock());
        changes = take_outside_changes(folder);
    }
    tell_pages(folder, changes);
}

void watch_folder(const fs::path& folder) {
    std::optional<platform::DirWatch> watch;
    std::optional<std::chrono::steady_clock::time_point> pending_since;
    for (;;) {
        if (!watch) {
            if (auto opened = platform::DirWatch::open(folder)) {
                watch.emplace(std::move(*opened));
                // What came while there was no watch is looked at now.
                pending_since = std::chrono::steady_clock::now();
            } else if (!pause_aside(kReopenEvery)) {
                return;
            } else {
                continue;
            }
        }
        if (!pause_aside(kLookEvery)) return;
        const auto seen = watch->take();
        const auto now = std::chrono::steady_clock::now();
        const bool quiet = seen.names.empty() && !seen.unknown;
        if (!quiet && !pending_since) pending_since = now;
        if (seen.unknown) watch.reset();  // the folder went or events were lost: a new watch, and one look
        if (pending_since && (quiet || now - *pending_since >= kTellAtLeastEvery)) {
            pending_since.reset();
            tell_changes(folder);
        }
    }
}

}  // namespace

void watch_outside_entries() {
    static const bool started = [] {
        keep_outside_changes();
        run_standing([folder = transcripts_dir()] { watch_folder(folder); });
        return true;
    }();
    (void)started;
}

}  // namespace history
