#include "events/events.h"

#include <memory>
#include <mutex>

namespace events {
namespace {

// Never destroyed: detached workers may still emit while the process exits.
struct Slot {
    std::mutex lock;
    std::shared_ptr<const Sink> sink;
};
Slot& slot() {
    static auto* s = new Slot;
    return *s;
}

void deliver(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(slot().lock);
        sink = slot().sink;
    }
    // Called outside the lock: a sink may take its own locks or emit again.
    if (sink && *sink) (*sink)(std::string(label), std::string(name), payload);
}

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(slot().lock);
    auto previous = slot().sink ? *slot().sink : Sink{};
    slot().sink = std::make_shared<const Sink>(std::move(sink));
    return previous;
}

void emit(std::string_view name, const nlohmann::json& payload) { deliver({}, name, payload); }

void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    deliver(label, name, payload);
}

}  // namespace events
