#include "video_export/queue.h"

#include <cmath>

namespace video_export {

ExportQueue& export_queue() {
    static ExportQueue queue;
    return queue;
}

nlohmann::json status_json(std::uint64_t id, const std::string& key, const std::string& state, double pct,
                           std::optional<double> eta_sec) {
    nlohmann::json status = nlohmann::json::object();
    status["id"] = id;
    status["key"] = key;
    status["state"] = state;
    status["pct"] = std::round(pct * 1000.0) / 1000.0;
    status["eta_sec"] = eta_sec ? nlohmann::json(*eta_sec) : nlohmann::json(nullptr);
    return status;
}

void remember_recent(ExportQueue& queue, nlohmann::json status) {
    queue.recent.push_front(std::move(status));
    while (queue.recent.size() > kRecentLimit) queue.recent.pop_back();
}

}  // namespace video_export
