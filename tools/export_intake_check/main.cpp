// velmora_export_intake_check: the export's intake checks behind stdin/stdout,
// so page tests can send the jobs the editor builds to the native side's own
// reader and limits. One JSON object per input line:
//   {"source": {"w": …, "h": …, "ms": …}, "job": {…}}
// and one answer line per job: {"ok": true, "frames": N} or
// {"error": "<the user's sentence>", "detail": "<the logged reason>"}.
// The source stands for the probed video; nothing is queued or encoded.
#include <cstdint>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ffmpeg/probe.h"
#include "video_export/intake.h"
#include "video_export/job.h"

namespace {

using nlohmann::json;

json check(const json& line) {
    const json& source = line.at("source");
    ffmpeg::Probe probe;
    probe.width = source.at("w").get<std::uint32_t>();
    probe.height = source.at("h").get<std::uint32_t>();
    probe.unscaled_width = probe.width;
    probe.duration_ms = source.at("ms").get<std::uint64_t>();
    probe.stream_duration_ms = probe.duration_ms;

    json job = line.at("job");
    // The same order as the intake: the size first, then the typed reading.
    if (!video_export::compact_size_fits(job, video_export::kJobSizeLimit))
        return {{"error", video_export::kUserBig}, {"detail", "больше 64 МиБ"}};
    auto raw = video_export::read_job(job);
    if (!raw) return {{"error", video_export::kUserOld}, {"detail", raw.error()}};
    auto plan = video_export::check_plan(*raw, probe);
    if (!plan) return {{"error", plan.error().user}, {"detail", plan.error().detail}};
    return {{"ok", true}, {"frames", plan->frames}};
}

}  // namespace

int main() {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty()) continue;
        const json line = json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            std::cout << json{{"error", "не JSON"}}.dump() << std::endl;
            continue;
        }
        try {
            std::cout << check(line).dump() << std::endl;
        } catch (const json::exception& e) {
            std::cout << json{{"error", "строка теста не по форме"}, {"detail", e.what()}}.dump() << std::endl;
        }
    }
    return 0;
}
