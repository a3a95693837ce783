/*
 * Carries one summary job from utterances to the final event: the transcript is rendered to lines,
 * summarized, stored under the job's key and announced. A failure or a cancellation ends the job
 * early with its own event and stores nothing. A failed save is only logged, and the finished
 * event still delivers the text.
 */
#include "llm_run/summary_worker.h"

#include <chrono>

#include "lib/text.h"
#include "llm_run/ai_events.h"
#include "llm_run/ai_store.h"
#include "llm_run/summarizer.h"
#include "llm_run/transcript_text.h"
#include "logs/log.h"

namespace llm_run {
namespace {

std::int64_t summary_created_at() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of a negative time.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::size_t source_chars(const std::vector<transcript::Utterance>& utterances) {
    std::size_t total = 0;
    // Counts code points, not bytes, so " да " adds 2 although its letters take four bytes in
    // UTF-8.
    for (const auto& u : utterances) total += text::codepoint_count(text::trim(u.text));
    return total;
}

void run_summary(SummaryJob job) {
    // The slot is given back on every path, a fault included, after the last event
    // (which empties its record first).
    struct SlotRelease {
        // The emit calls in the return statements run before this destructor, which is what keeps
        // the release behind the last event.
        ~SlotRelease() { end_request(); }
    } const release;
    const AiEventTarget target{job.key, job.guard.gen};
    const auto lines = transcript_text(job.utterances, job.names, job.options.timestamps, job.options.speakers);
    // Taken from the utterances rather than the rendered lines, so time stamps and speaker names
    // do not change the count.
    const std::size_t chars = source_chars(job.utterances);
    const auto summary = summarize(target, job.endpoint, job.model, lines, job.prompt, job.options, job.guard.cancel);
    if (!summary) return emit_failed(target, "summary", summary.error());
    // A cancel that arrives once the text is complete still wins: the summary is dropped before
    // the store is touched.
    if (job.guard.cancel->load()) return emit_done(target, "summary", "Отменено", "cancelled");

    // Read once, so the stored record and the finished event carry the same time.
    const std::int64_t created = summary_created_at();
    const nlohmann::json patch = {
            {"provider", job.endpoint.provider},
            {"model", job.model},
            {"summary",
             {{"text", *summary}, {"created_at", created}, {"prompt_id", job.prompt_id}, {"source_chars", chars}}}};
    if (const auto stored = ai_store_update(job.key, patch); !stored)
        logs::warn("конспект не сохранён: " + stored.error());
    emit_finished({{"key", job.key},
                   {"gen", job.guard.gen},
                   {"kind", "summary"},
                   {"ok", true},
                   {"text", *summary},
                   {"model", job.model},
                   {"provider", job.endpoint.provider},
                   {"createdAt", created},
                   {"promptId", job.prompt_id},
                   {"sourceChars", chars}});
}

}  // namespace llm_run
