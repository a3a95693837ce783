/*
 * Replaces the event sink with one that appends each event to a list and wakes waiters, and puts
 * the previous sink back at the end. Emitting threads and the test share the list under one mutex,
 * and readers get copies.
 */
#pragma once
// Captures the events a test's code emits, for the life of the recorder.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"

namespace testsupport {

struct RecordedEvent {
    std::string label;  // empty for a broadcast
    std::string name;
    nlohmann::json payload;
};

class EventRecorder {
public:
    EventRecorder() {
        previous_ =
                events::set_sink([this](const std::string& label, const std::string& name, const nlohmann::json& p) {
                    std::lock_guard lock(mutex_);
                    events_.push_back({label, name, p});
                    arrived_.notify_all();
                });
    }
    // Recorders that overlap must end in reverse order, since each restores the sink it found.
    ~EventRecorder() { events::set_sink(previous_); }

    std::vector<RecordedEvent> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<nlohmann::json> payloads(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

    // Waits (really, at most `limit`) until `count` events of the name arrived.
    bool wait_for(const std::string& name, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        // The predicate counts the whole list, so events that came before the call count too, and
        // a count of 0 succeeds at once.
        return arrived_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : events_) seen += e.name == name;
            return seen >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedEvent> events_;
    events::Sink previous_;
};

}  // namespace testsupport
