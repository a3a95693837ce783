/*
 * Builds the webhook's JSON document from a transcript and posts it. The payload carries the text
 * twice, as rendered Markdown and as a list of utterances with times and speakers. The posting
 * function checks the address before building anything, and it narrows the shared POST's result so
 * that only a 2xx status counts as success.
 */
#include <cmath>

#include "sinks/webhook.h"
#include "transcript/markdown.h"
#include "transcript/utterance.h"

namespace sinks {
namespace {

// JSON has no NaN or infinity, so such a time becomes null. Receivers must accept null for the
// times and the duration.
nlohmann::json seconds_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

}  // namespace

nlohmann::json webhook_payload(const std::string& title, const std::filesystem::path& source_path,
                               const std::vector<transcript::Utterance>& lines, const std::vector<std::string>& names,
                               float duration) {
    nlohmann::json utterances = nlohmann::json::array();
    for (const auto& line : lines) {
        // Both stay null for a line without a speaker. Otherwise both are set, and the index tells
        // apart speakers who share a name.
        nlohmann::json speaker = nullptr, index = nullptr;
        if (line.speaker) {
            // An index past the end of names gets the default label, which then doesn't appear in
            // "speakers".
            speaker = *line.speaker < names.size() ? names[*line.speaker]
                                                   : transcript::default_speaker_label(*line.speaker);
            index = *line.speaker;
        }
        utterances.push_back({{"start", seconds_json(line.start)},
                              {"end", seconds_json(line.end)},
                              {"speaker", speaker},
                              {"speaker_index", index},
                              {"text", line.text}});
    }
    return {
            {"title", title},
            {"source_path", source_path.string()},
            {"duration_sec", seconds_json(duration)},
            {"speakers", names},
            {"markdown", transcript::render_markdown(lines, names, title, duration)},
            {"utterances", utterances},
    };
}

lib::Result<long> webhook_post(const std::string& url, const std::string& title,
                               const std::filesystem::path& source_path,
                               const std::vector<transcript::Utterance>& lines, const std::vector<std::string>& names,
                               float duration) {
    if (!webhook_address_ok(url)) return lib::fail(kWebhookAddressError);
    const auto status = post_webhook_document(url, webhook_payload(title, source_path, lines, names, duration));
    if (!status) return lib::fail(status.error());
    // post_webhook_document returns whatever status came back, so a 404 arrives here as a value
    // and has to be turned into an error.
    if (*status >= 200 && *status <= 299) return *status;
    return lib::fail("сервер ответил " + std::to_string(*status));
}

}  // namespace sinks
