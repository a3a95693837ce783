#include "updater/update_state.h"

#include "lib/state_store.h"
#include "storage/paths.h"

namespace updater {

PendingUpdate& pending_update() { return lib::states().get<PendingUpdate>(); }

void set_status(PendingUpdate& pending, const std::string& status, const std::string& version,
                const std::string& notes) {
    std::string s = status, v = version, n = notes;
    std::lock_guard lock(pending.text_lock);
    pending.status = std::move(s);
    pending.version = std::move(v);
    pending.notes = std::move(n);
}

std::filesystem::path relaunch_marker_path() { return paths::data_dir() / "updates" / "relaunch-to-tray"; }

std::function<void()> spawn_auto_update() {
    // The update flow (looking up, downloading, verifying) lives with the
    // service connections; until it is in place the check finds nothing.
    return [] {};
}

}  // namespace updater
