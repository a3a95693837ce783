/*
 * Sends a request's events to the pages and keeps the request slot's own record in step with them.
 * Progress is written to the slot before it is emitted, and the final event first closes that
 * record. The failure and cancellation forms both pass through emit_finished, so a worker should
 * call just one of them, once, as its last event.
 */
#include "llm_run/ai_events.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "llm_run/request_slot.h"
#include "logs/log.h"

namespace llm_run {

void emit_progress(const AiEventTarget& target, const std::string& phase, double pct, const std::string& note,
                   const std::string& step, const std::string& detail) {
    update_progress(phase, pct, note);
    events::emit("ai:progress", {{"key", target.key},
                                 {"gen", target.gen},
                                 {"phase", phase},
                                 {"pct", std::isfinite(pct) ? nlohmann::json(pct) : nlohmann::json()},
                                 {"note", note},
                                 {"step", step},
                                 {"detail", detail}});
}

void emit_delta(const AiEventTarget& target, const std::string& kind, const std::string& piece, bool reasoning) {
    // The member name tells the receiver whether the piece belongs to the model's reasoning or to
    // its answer.
    events::emit("ai:delta",
                 {{"key", target.key}, {"gen", target.gen}, {"kind", kind}, {reasoning ? "reasoning" : "text", piece}});
}

void emit_finished(const nlohmann::json& done) {
    // The record is closed before the event goes out, so a page that reacts to "ai:done" does not
    // find the request still in progress.
    finish_request();
    events::emit("ai:done", done);
}

void emit_done(const AiEventTarget& target, const std::string& kind, const std::string& error,
               const std::string& code) {
    emit_finished({{"key", target.key},
                   {"gen", target.gen},
                   {"kind", kind},
                   {"ok", false},
                   {"error", error},
                   {"code", code}});
}

void emit_failed(const AiEventTarget& target, const std::string& kind, const llm::LlmError& error) {
    // A cancellation has no kind of its own: it is known by Other together with this exact text,
    // so both must stay as the sender sets them. It is not logged.
    if (error.kind == llm::LlmError::Kind::Other && error.message == llm::kCancelledText)
        return emit_done(target, kind, "Отменено", "cancelled");
    const std::string code(llm::error_code(error));
    logs::warn("нейронка (" + kind + "): " + llm::mask_secrets(error.message) + " [" + code + "]");
    emit_done(target, kind, error.message, code);
}

}  // namespace llm_run
