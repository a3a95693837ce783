#include "events/events.h"

#include <memory>
#include <mutex>

namespace events {
namespace {

std::mutex g_sink_lock;
std::shared_ptr<const Sink> g_sink;

void deliver(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(g_sink_lock);
        sink = g_sink;
    }
    // Called outside the lock: a sink may take its own locks or emit again.
    if (sink && *sink) (*sink)(std::string(label), std::string(name), payload);
}

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(g_sink_lock);
    auto previous = g_sink ? *g_sink : Sink{};
    g_sink = std::make_shared<const Sink>(std::move(sink));
    return previous;
}

void emit(std::string_view name, const nlohmann::json& payload) { deliver({}, name, payload); }

void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    deliver(label, name, payload);
}

}  // namespace events
