/*
 * Sends the transcript part by part and overlays each accepted reply on a copy of the stored
 * texts. A part whose reply is unusable keeps its old text and is counted as skipped, while
 * cancellation and authorization or network errors end the whole run. Edited utterances leave only
 * in the final event, so an early exit delivers none of them.
 */
#include "llm_run/edit_worker.h"

#include "llm_run/ai_events.h"
#include "llm_run/wake_ollama.h"
#include "llm_run/edit_parts.h"
#include "llm_run/request_once.h"

namespace llm_run {

void run_edit(EditJob job) {
    // Declared before the other locals, so it is destroyed after them, and the slot is released
    // only once the closing event has been emitted.
    struct SlotRelease {
        ~SlotRelease() { end_request(); }
    } const release;
    const AiEventTarget target{job.key, job.guard.gen};
    const auto& endpoint = job.endpoint;
    const auto& cancel = job.guard.cancel;
    if (auto woke = wake_local_ollama(target, endpoint, cancel); !woke)
        return emit_failed(target, "edit", woke.error());

    const auto parts = plan_edit_parts(job.utterances, endpoint.is_ollama);
    std::vector<std::string> edited;
    for (const auto& u : job.utterances) edited.push_back(u.text);
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (cancel->load()) return emit_done(target, "edit", "Отменено", "cancelled");
        // The fraction counts finished parts: the second of four reports 0.25.
        emit_progress(target, "edit", static_cast<double>(i) / static_cast<double>(parts.size()),
                      "Правлю по частям: " + std::to_string(i + 1) + " из " + std::to_string(parts.size()), "", "");
        const auto& part = parts[i];
        const std::vector<transcript::Utterance> lines(job.utterances.begin() + part.first,
                                                       job.utterances.begin() + part.end);
        const auto messages = edit_messages(job.instruction, lines);
        // Index 1 is the user message; edit_messages puts the system prompt at 0.
        const llm::ChatOptions options{edit_max_tokens(messages[1].content), false, true};
        const auto reply = request_in_thread(endpoint, job.model, messages, options, cancel);
        if (!reply) {
            // The flag is tested before the error kind, so a request that fails after cancellation
            // is reported as cancelled, not as failed.
            if (cancel->load()) return emit_done(target, "edit", "Отменено", "cancelled");
            const auto kind = reply.error().kind;
            if (kind == llm::LlmError::Kind::Auth || kind == llm::LlmError::Kind::Network)
                return emit_failed(target, "edit", reply.error());
            ++skipped;
            continue;
        }
        const auto texts = reply->cut ? std::nullopt : read_numbered_reply(reply->text, lines.size());
        if (!texts) {
            ++skipped;
            continue;
        }
        // The reader returned exactly lines.size() texts, so the copy stays inside this part's
        // range.
        std::copy(texts->begin(), texts->end(), edited.begin() + part.first);
    }

    const std::size_t changed = count_changed(job.utterances, edited);
    auto result = job.utterances;
    // Only the text is replaced; the other fields of each utterance stay as stored. The change
    // count above needs the untouched texts in job.utterances.
    for (std::size_t i = 0; i < result.size(); ++i) result[i].text = edited[i];
    emit_finished({{"key", job.key},
                   {"gen", job.guard.gen},
                   {"kind", "edit"},
                   {"ok", true},
                   {"changed", changed},
                   {"skipped", skipped},
                   {"total", result.size()},
                   {"utterances", transcript::serialize_utterances(result)}});
}

}  // namespace llm_run
