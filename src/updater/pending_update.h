#pragma once
// What the update flow has found or downloaded.
#include <memory>
#include <mutex>
#include <string>

namespace updater {

struct DownloadedUpdate;

struct PendingUpdate {
    std::mutex text_lock;
    std::string status = "idle";  // "idle", "checking", "downloading", "ready"
    std::string version;
    std::string notes;

    std::mutex downloaded_lock;
    std::shared_ptr<DownloadedUpdate> downloaded;
};

}  // namespace updater
