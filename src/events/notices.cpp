#include "events/notices.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "events/events.h"

namespace events {
namespace {

// A start's damage is told in a few lines; a run that somehow keeps adding
// keeps its newest ones.
constexpr std::size_t kKeptNotices = 50;

struct Kept {
    std::mutex lock;
    std::uint64_t next_id = 1;
    std::vector<nlohmann::json> told;
};

// Never destroyed: detached workers may still tell while the process exits.
Kept& kept() {
    static auto* k = new Kept;
    return *k;
}

}  // namespace

void notice(std::string_view text, bool warning) {
    nlohmann::json told;
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        told = {{"id", k.next_id++}, {"text", std::string(text)}, {"warning", warning}};
        if (k.told.size() == kKeptNotices) k.told.erase(k.told.begin());
        k.told.push_back(told);
    }
    emit("app:notice", told);
}

nlohmann::json notices() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    return nlohmann::json(k.told);
}

}  // namespace events
