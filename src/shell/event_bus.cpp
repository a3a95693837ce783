/*
 * Keeps, under one mutex, which listener ids each page holds for each event name, and turns an
 * event into one message per matching page. route() builds the messages and leaves sending them to
 * its caller.
 */
#include "shell/event_bus.h"

namespace shell {

void EventBus::listen(std::uint64_t page, const std::string& label, const std::string& event, std::uint64_t id) {
    std::lock_guard lock(lock_);
    auto& p = pages_[page];
    // A page has one label, so the latest listen() sets it for all its events. The ids form a set:
    // listening twice with one id changes nothing.
    p.label = label;
    p.by_event[event].insert(id);
}

void EventBus::unlisten(std::uint64_t page, const std::string& event, std::uint64_t id) {
    std::lock_guard lock(lock_);
    const auto p = pages_.find(page);
    if (p == pages_.end()) return;
    const auto e = p->second.by_event.find(event);
    if (e == p->second.by_event.end()) return;
    e->second.erase(id);
    // An event without ids is dropped at once, but the page's entry stays until forget().
    if (e->second.empty()) p->second.by_event.erase(e);
}

void EventBus::forget(std::uint64_t page) {
    std::lock_guard lock(lock_);
    pages_.erase(page);
}

std::vector<EventBus::Delivery> EventBus::route(std::string_view label, std::string_view event,
                                                const nlohmann::json& payload) const {
    std::vector<Delivery> out;
    std::lock_guard lock(lock_);
    for (const auto& [page, listeners] : pages_) {
        if (!label.empty() && listeners.label != label) continue;
        // std::less<> lets find() take the string_view without building a string.
        const auto e = listeners.by_event.find(event);
        if (e == listeners.by_event.end() || e->second.empty()) continue;
        out.push_back({page,
                       {{"kind", "event"},
                        {"event", std::string(event)},
                        {"payload", payload},
                        {"ids", std::vector<std::uint64_t>(e->second.begin(), e->second.end())}}});
    }
    return out;
}

bool EventBus::valid_name(std::string_view event) {
    if (event.empty()) return false;
    for (char c : event) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace shell
