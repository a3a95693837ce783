/*
 * Answers from installed callbacks whether work is running; busy_text asks about recording first,
 * so that text wins when both kinds overlap.
 */
#include "busy/busy.h"

namespace busy {
namespace {

Sources& installed_sources() {
    static Sources sources;
    return sources;
}

// An empty source counts as idle; calling an empty std::function would throw.
bool asks(const std::function<bool()>& source) { return source && source(); }

}  // namespace

void install(Sources sources) { installed_sources() = std::move(sources); }

bool recording() { return asks(installed_sources().recording); }

bool jobs_running() { return asks(installed_sources().jobs_running); }

std::optional<std::string> busy_text() {
    if (recording()) return "идёт запись";
    if (jobs_running() || asks(installed_sources().compression_paused)) return "идёт распознавание";
    return std::nullopt;
}

}  // namespace busy
