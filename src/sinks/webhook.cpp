#include "sinks/webhook.h"

#include "logs/log.h"
#include "net/http.h"

namespace sinks {
namespace {

constexpr auto kWebhookTimeout = std::chrono::seconds(20);
constexpr const char* kUserAgent = "Velmora/" VELMORA_VERSION;
// Script hosts commonly answer a POST by redirecting to the result; follow a
// few, within the address's own origin only: the transcript never goes to a
// host, a port or a plain-text scheme the user did not give.
constexpr long kMaxRedirects = 10;

}  // namespace

lib::Result<std::string> webhook_address(const config::Config& settings) {
    return config::read_sealed(settings, kWebhookAddress);
}

bool webhook_address_ok(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

nlohmann::json webhook_test_payload() {
    const std::string text = "Это пробный вызов из Velmora.";
    return {
            {"duration_sec", 0.0},
            {"markdown", "# Проверка связи\n\n" + text},
            {"speakers", {"Спикер 1"}},
            {"test", true},
            {"title", "Проверка связи"},
            {"utterances",
             {{{"start", 0.0}, {"end", 1.0}, {"speaker", "Спикер 1"}, {"speaker_index", 0}, {"text", text}}}},
    };
}

lib::Result<long> post_webhook_document(const std::string& url, const nlohmann::json& document) {
    net::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    // Invalid UTF-8 (a path, a title) goes out as U+FFFD rather than failing the post.
    request.body = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout = kWebhookTimeout;
    request.user_agent = kUserAgent;
    request.max_redirects = kMaxRedirects;
    request.same_origin_redirects = true;
    request.keep_body = false;
    request.error_detail = false;
    const auto response = net::send(request);
    if (!response) return lib::fail(response.error());
    return response->status;
}

lib::Result<std::string> webhook_test_task(const std::string& url) {
    std::string address = url;
    if (address.empty()) {
        auto saved = webhook_address(config::load());
        if (!saved) return lib::fail(saved.error());
        address = std::move(*saved);
    }
    if (!webhook_address_ok(address)) return lib::fail(kWebhookAddressError);
    const auto status = post_webhook_document(address, webhook_test_payload());
    if (!status) {
        logs::warn("вебхук: " + status.error());
        return lib::fail("Не достучались до адреса");
    }
    if (*status >= 200 && *status <= 299) return "Сценарий ответил " + std::to_string(*status) + " — связь есть";
    return lib::fail("Сервер ответил " + std::to_string(*status));
}

}  // namespace sinks
