/*
 * Turns a finished call's phrases into a saved transcript: speakers are split, a markdown file is
 * written, the enabled integrations are sent their copies, and a history entry is stored and
 * announced. `save_call_transcript` runs these steps in order, because the labels and names from
 * the split feed each later one. Failures of the markdown file and of the integrations are logged
 * and passed over; only a failure to store the history entry is returned to the caller.
 */
#include "calls/transcript_save.h"

#include <chrono>
#include <cmath>

#include "calls/calls.h"
#include "calls/diarize_call.h"
#include "config/config.h"
#include "events/events.h"
#include "history/entries.h"
#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "sinks/markdown_copies.h"
#include "sinks/notion.h"
#include "sinks/webhook.h"
#include "transcript/utterance.h"

namespace calls {
namespace {

using Lines = std::vector<transcript::Utterance>;
using Names = std::vector<std::string>;

// Only a JSON `true` switches an integration on; a missing key, the number 1 or the string "true"
// leaves it off.
bool switched_on(const config::Config& settings, std::string_view key) {
    const auto* value = config::find(settings, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> non_empty_text(const config::Config& settings, std::string_view key) {
    const auto* value = config::find(settings, key);
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    return value->get<std::string>();
}

// Cuts at the last dot only: "talk.v2.wav" becomes "talk.v2". A name whose only dot comes first,
// such as ".wav", is kept whole, and a stem that is empty or not valid UTF-8 becomes "transcript".
std::string title_of(const std::filesystem::path& source) {
    const std::string name = source.filename().string();
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem.empty() || !text::is_valid_utf8(stem) ? "transcript" : stem;
}

// The three exports don't depend on one another: each logs its own outcome, and a returned error
// in one doesn't keep the next from running.
void run_integrations(const config::Config& settings, const CallTranscript& call, const Lines& lines,
                      const Names& names) {
    const auto log_integration = [&call](const std::string& message) {
        logs::info(log_prefix(call.is_call) + message);
    };
    const std::string title = title_of(call.source);
    if (switched_on(settings, "integrations.obsidian.enabled"))
        if (const auto folder = non_empty_text(settings, "integrations.obsidian.folder")) {
            auto written = sinks::save_kb_copy(*folder, title, lines, names, call.duration);
            log_integration(written ? "Obsidian: " + written->string() : "Obsidian не удалось: " + written.error());
        }
    if (switched_on(settings, "integrations.notion.enabled")) {
        auto token = sinks::notion_token(settings);
        if (!token) log_integration("Notion: не удалось прочитать ключ: " + token.error());
        const auto parent = non_empty_text(settings, "integrations.notion.parent_page");
        // A key that can't be read was logged above; an empty key or a missing parent page skips
        // the export without a log line.
        if (token && !token->empty() && parent) {
            auto page = sinks::notion_export(*token, *parent, title, lines, names, call.duration);
            log_integration(page ? "Notion: " + *page : "Notion не удалось: " + page.error());
        }
    }
    if (switched_on(settings, "integrations.webhook.enabled")) {
        // The address may be stored sealed; neither it nor the sender's errors
        // reach the log: the URL may hold a secret.
        const auto url = sinks::webhook_address(settings);
        if (!url) {
            log_integration("Вебхук не удалось: " + url.error());
        } else if (!url->empty()) {
            auto status = sinks::webhook_post(*url, title, call.source, lines, names, call.duration);
            log_integration(status ? "Вебхук: " + std::to_string(*status) : "Вебхук не удалось: " + status.error());
        }
    }
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0; converting the negative count to unsigned would give a huge
    // time.
    return since.count() < 0
                   ? 0
                   : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

lib::Status save_call_transcript(lib::App&, const CallTranscript& call) {
    const std::string word = log_prefix(call.is_call);
    const auto settings = config::load();
    auto& state = lib::states().get<jobs::AppState>();
    // Stays empty when the call has no phrases, so such a recording is still saved, with no lines
    // and a speaker count of 0.
    SpeakerSplit split;
    if (!call.phrases.empty())
        split = diarize_call(settings, call.phrases, call.voices, std::nullopt, state.voices, word);
    else
        logs::info(word + "речь не распознана — сохраняю запись без реплик");
    // Uses the same path string as the history entry's `key` below, so the centroids and the entry
    // can be matched.
    state.cache_record_entry(call.source.string(), split.centroids);

    Lines lines;
    for (std::size_t i = 0; i < call.phrases.size(); ++i) {
        const auto& p = call.phrases[i];
        // Keeps the end from falling before the start: 5.0 to 4.0 becomes 5.0 to 5.0. If just one
        // of the times is NaN the end takes the other; the tests come first because comparisons
        // with NaN are false and `max` would not sort it out.
        const float end = std::isnan(p.start) ? p.end : std::isnan(p.end) ? p.start : std::max(p.start, p.end);
        // Labels are matched to phrases by position, and a phrase beyond the end of `labels` gets
        // no speaker instead of reading past the vector.
        lines.push_back({p.start, end,
                         i < split.labels.size() ? std::optional<std::size_t>(split.labels[i]) : std::nullopt, p.text});
    }
    const auto naming = config::get_str(settings, "output.naming").value_or("{date} · {name}");
    // Not fatal: on failure the entry's `app_md` is null and the transcript itself is still
    // stored.
    auto app_md = sinks::save_app_md(call.source, lines, split.names, call.duration, naming);
    if (!app_md) logs::warn(word + "markdown не сохранён: " + app_md.error());
    // A call without lines is not exported. The exports are made in this thread before the history
    // entry is stored, so a slow one delays the entry's appearance.
    if (!lines.empty() && config::find(settings, "integrations") && config::find(settings, "integrations")->is_object())
        run_integrations(settings, call, lines, split.names);

    const std::string key = call.source.string();
    const auto* language = config::find(settings, "language");
    nlohmann::json entry = {{"kind", "call"},
                            {"call_app", call.app},
                            {"call_exe", call.exe},
                            {"key", key},
                            {"file", key},
                            {"duration_sec", transcript::float_json(call.duration)},
                            {"utterances", transcript::serialize_utterances(lines)},
                            {"speakers", split.names.size()},
                            {"names", split.names},
                            {"app_md", app_md ? nlohmann::json(app_md->string()) : nlohmann::json(nullptr)},
                            {"in_progress", false},
                            {"interrupted", false},
                            {"model", models::current_asr_model()},
                            {"language", language ? *language : nlohmann::json("auto")},
                            {"created_at", unix_now()}};
    // Applied last, so an extra field replaces a standard one of the same name; a caller that
    // passes `key` or `file` changes what the entry is stored with.
    if (call.extra_fields.is_object())
        for (const auto& [k, v] : call.extra_fields.items()) entry[k] = v;
    auto stored = history::upsert_entry(entry);
    if (!stored) return lib::fail(stored.error());
    // Sent only after the store succeeded, and with the entry `upsert_entry` returned, not the one
    // built here.
    events::emit("history:added", *stored);
    logs::info(word + "расшифровка готова сразу (" + std::to_string(lines.size()) + " реплик)");
    return {};
}

}  // namespace calls
