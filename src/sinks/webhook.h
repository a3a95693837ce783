#pragma once
// The webhook sink: one JSON document with the transcript, POSTed to the
// address the user configured, and the settings page's trial call.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/result.h"
#include "config/sealed_setting.h"

namespace transcript {
struct Utterance;
}

namespace sinks {

inline constexpr const char* kWebhookAddressError = "Адрес должен начинаться с http:// или https://";

// The address usually carries the scenario's secret, so it is kept sealed:
// "integrations.webhook.url_protected" (with "url_scope"), or the older plain
// "url". Used exactly as stored.
inline constexpr config::SealedSetting kWebhookAddress{"integrations.webhook", "url", "webhook", false};

// The saved address; empty when none is saved. The error is the unprotect error.
lib::Result<std::string> webhook_address(const config::Config& settings);

// The address begins with "http://" or "https://" (exactly, case-sensitively).
bool webhook_address_ok(const std::string& url);

// The posted document: duration_sec, markdown, source_path, speakers, title, utterances.
nlohmann::json webhook_payload(const std::string& title, const std::filesystem::path& source_path,
                               const std::vector<transcript::Utterance>& lines, const std::vector<std::string>& names,
                               float duration);

// The fixed trial document of the settings page's test.
nlohmann::json webhook_test_payload();

// Posts the transcript; the status (200..299) or one sentence. Never reads the answer's body.
lib::Result<long> webhook_post(const std::string& url, const std::string& title,
                               const std::filesystem::path& source_path,
                               const std::vector<transcript::Utterance>& lines, const std::vector<std::string>& names,
                               float duration);

// The trial call to `url`, or to the saved address when `url` is empty:
// "Сценарий ответил {status} — связь есть", or the failure's sentence.
lib::Result<std::string> webhook_test_task(const std::string& url);

// The one POST both share: the status, or the transport error's bare text
// (no host, port or address in it: it reaches the log and the pages).
lib::Result<long> post_webhook_document(const std::string& url, const nlohmann::json& document);

}  // namespace sinks
