#include "jobs/job_events.h"

#include <cmath>
#include <utility>

#include "events/events.h"

namespace jobs {
namespace {

// Exact value widened to 64 bits; not finite: null.
nlohmann::json number_or_null(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

struct Build {
    const std::string& key;

    JobEvent operator()(const pipeline::StageEvent& e) const {
        return {"job:stage", {{"key", key}, {"stage", e.stage}, {"pct", number_or_null(e.pct)}}};
    }
    // Every word so far goes out with each event: built in place, without a
    // value made and converted per word, the list takes a third of the time.
    JobEvent operator()(const pipeline::WordsEvent& e) const {
        nlohmann::json words(nlohmann::json::value_t::array);
        auto& list = words.get_ref<nlohmann::json::array_t&>();
        list.reserve(e.words.size());
        for (const auto& w : e.words) {
            nlohmann::json::object_t word;
            word.emplace("text", w.text);
            word.emplace("start", number_or_null(w.start));
            list.emplace_back(std::move(word));
        }
        return {"job:words", {{"key", key}, {"pct", number_or_null(e.pct)}, {"words", std::move(words)}}};
    }
    JobEvent operator()(const pipeline::LogEvent& e) const {
        return {"job:log", {{"key", key}, {"message", e.message}}};
    }
};

void broadcast(const JobEvent& event) {
    try {
        events::emit(event.name, event.payload);
    } catch (...) {
        // The pages miss one update; the job goes on.
    }
}

}  // namespace

JobEvent progress_event(const std::string& key, const pipeline::ProgressEvent& event) {
    return std::visit(Build{key}, event);
}

void report_progress(const std::string& key, const pipeline::ProgressEvent& event) {
    broadcast(progress_event(key, event));
}

void emit_job_log(const std::string& key, std::string message) {
    broadcast({"job:log", {{"key", key}, {"message", std::move(message)}}});
}

pipeline::Reporter job_reporter(std::string key) {
    return [key = std::move(key)](const pipeline::ProgressEvent& event) { report_progress(key, event); };
}

}  // namespace jobs
