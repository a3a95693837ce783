/*
 * Builds the requests for a language-model server and sends them, with retries and cancellation.
 * Callers start from http_request or whole_answer_request, set the address, add the key and pass
 * the result to send_request. The body and the chat address come in two forms, one for Ollama's
 * own interface and one for services that follow the OpenAI style. A failed transfer comes back as
 * an LlmError, while an answer with an error status is returned as a response for the caller to
 * judge.
 */
#include "llm/request.h"

#include <chrono>
#include <iterator>

#include "llm/wait_clock.h"
#include "logs/log.h"

namespace llm {
namespace {

using Json = nlohmann::json;

// An empty flag means that the request cannot be cancelled.
bool raised(const CancelFlag& cancel) { return cancel && cancel->load(); }

// Waits in 100 ms steps; false when the flag rose meanwhile.
bool pause(int seconds, const CancelFlag& cancel) {
    for (int step = 0; step < seconds * 10; ++step) {
        if (raised(cancel)) return false;
        wait_clock().sleep_for(std::chrono::milliseconds(100));
    }
    // Looks once more, because the flag may have risen during the last step.
    return !raised(cancel);
}

}  // namespace

Json serialize_messages(const std::vector<ChatMessage>& messages) {
    // Starts as an array, so that no messages give [] and not null.
    Json out = Json::array();
    for (const auto& m : messages) out.push_back({{"content", m.content}, {"role", m.role}});
    return out;
}

Json request_body(bool is_ollama, const std::string& model, const std::vector<ChatMessage>& messages, bool stream,
                  const ChatOptions& options) {
    Json body = {{"model", model}, {"messages", serialize_messages(messages)}, {"stream", stream}};
    // Ollama takes its limits inside "options" and frees the model after the answer when
    // "keep_alive" is 0. In both forms thinking is mentioned only to switch it off; otherwise the
    // server's default holds.
    if (is_ollama) {
        Json opts = {{"temperature", 0.2}, {"num_ctx", 8192}};
        if (options.max_tokens) opts["num_predict"] = *options.max_tokens;
        body["options"] = opts;
        body["keep_alive"] = options.keep_alive ? Json("5m") : Json(0);
        if (!options.think) body["think"] = false;
    } else {
        body["temperature"] = 0.2;
        if (options.max_tokens) body["max_tokens"] = *options.max_tokens;
        if (!options.think) body["reasoning_effort"] = "none";
    }
    return body;
}

net::Request http_request(const std::string& base_url, long step_seconds) {
    net::Request request;
    request.timeout = std::chrono::seconds(step_seconds);
    request.timeout_per_step = true;
    // A server on this computer answers or refuses almost at once, so a short limit shows quickly
    // that it is not running.
    request.connect_timeout = is_local_url(base_url) ? std::chrono::milliseconds(800) : std::chrono::seconds(10);
    request.user_agent = kUserAgent;
    // A redirect is not followed; classify_http_error tells the user to enter the new address
    // instead.
    request.max_redirects = 0;
    return request;
}

net::Request whole_answer_request(const std::string& base_url, long seconds, std::uint64_t cap) {
    net::Request request = http_request(base_url, seconds);
    // The limit now covers the exchange as a whole, not each step of it.
    request.timeout_per_step = false;
    // One byte past the cap tells a body that fits from one that does not.
    request.max_body = cap + 1;
    return request;
}

std::optional<LlmError> oversized(const net::Request& request, const net::Response& response) {
    if (!response.allowance_used || !request.max_body) return std::nullopt;
    // Takes back the extra byte: a cap of 2 MiB is stored as 2097153 and reported as 2048.
    const std::uint64_t kib = (*request.max_body - 1) / 1024;
    return LlmError::other("Сервер прислал слишком длинный ответ — больше " + std::to_string(kib) + " КиБ");
}

std::string chat_url(const LlmEndpoint& endpoint) {
    return endpoint.is_ollama ? strip_v1(endpoint.base_url) + "/api/chat" : endpoint.base_url + "/chat/completions";
}

void add_key(net::Request& request, const LlmEndpoint& endpoint) {
    if (endpoint.key && !endpoint.key->empty())
        request.headers.emplace_back("Authorization", "Bearer " + *endpoint.key);
}

lib::Result<net::Response, LlmError> send_request(const LlmEndpoint& endpoint, const net::Request& request,
                                                  const CancelFlag& cancel) {
    // Goes by the provider's row and not by the address, so "custom" is retried even when it
    // points at this computer.
    const bool retries = !endpoint.is_ollama && !provider_by_id(endpoint.provider).local;
    // Two waits allow three attempts at most, with 7 seconds of pauses between them.
    static constexpr int kWaits[] = {2, 5};
    net::Request watched = request;
    for (std::size_t attempt = 0;; ++attempt) {
        // A flag that rises during a transfer ends it; each attempt still goes
        // out as planned, the waits between them watch the flag.
        watched.cancel = raised(cancel) ? nullptr : cancel;
        auto outcome = net::exchange(watched);
        if (outcome) return std::move(outcome).value();
        const net::Failure& failure = outcome.error();
        if (failure.cancelled) return lib::fail(LlmError::other(kCancelledText));
        // Only a failed connection is repeated. After other failures the server may already have
        // the request, and sending it again could run it twice.
        if (failure.connect && retries && attempt < std::size(kWaits)) {
            const int seconds = kWaits[attempt];
            logs::warn("нейронка: не подключился к " + url_host(endpoint.base_url) + " (" +
                       mask_secrets(error_chain(failure)) + ") — повтор через " + std::to_string(seconds) + " с");
            if (!pause(seconds, cancel)) return lib::fail(LlmError::other(kCancelledText));
            continue;
        }
        if (failure.connect && is_local_url(endpoint.base_url))
            return lib::fail(explain_connect_failure(endpoint, failure));
        // Classified first for its log line and its kind; after the retries only the message is
        // replaced by one that names the host.
        LlmError error = classify_network_error(failure);
        if (failure.connect && retries)
            error.message = url_host(endpoint.base_url) +
                            " не отвечает — сбой у сервиса или в сети до него. Попробуйте через пару минут";
        return lib::fail(std::move(error));
    }
}

}  // namespace llm
