#pragma once
// Captures the events a test's code emits, for the life of the recorder.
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
                });
    }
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

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    events::Sink previous_;
};

}  // namespace testsupport
