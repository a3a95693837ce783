/*
 * Keeps a short in-memory list of finished recordings behind one mutex, shared by the code that
 * adds to it, labels entries from it or copies it out. Nothing is written to disk, so the list
 * starts empty with each run.
 */
#include "calls/recent_recordings.h"

#include <mutex>

namespace calls {
namespace {

struct Recent {
    std::mutex lock;
    std::vector<RecentRecording> list;
};

Recent& recent() {
    static Recent r;
    return r;
}

}  // namespace

void set_last_recording(const std::filesystem::path& path, const std::string& call_app, const std::string& call_exe,
                        const std::optional<std::string>& video) {
    RecentRecording record{path, call_app, call_exe, video};
    std::lock_guard guard(recent().lock);
    auto& list = recent().list;
    list.push_back(std::move(record));
    while (list.size() > kRecentRecordings) list.erase(list.begin());
}

void label_call_entry(nlohmann::json& entry, const std::filesystem::path& source) {
    std::lock_guard guard(recent().lock);
    for (const auto& r : recent().list) {
        // Only the path text is normalised: "/a/./b.wav" matches "/a/b.wav", but links are not
        // followed.
        if (r.path.lexically_normal() != source.lexically_normal()) continue;
        entry["kind"] = "call";
        entry["call_app"] = r.call_app;
        entry["call_exe"] = r.call_exe;
        // Without a video, any "video" value already in the entry stays.
        if (r.video) entry["video"] = *r.video;
        return;
    }
}

std::vector<RecentRecording> recent_recordings() {
    std::lock_guard guard(recent().lock);
    return recent().list;
}

}  // namespace calls
