#pragma once
// The chat request both transports send: its JSON body in Ollama's or the
// OpenAI-compatible dialect, the HTTP settings of a language-model request,
// and the sending with retries, cancellation and advice that fits the server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "llm/errors.h"
#include "llm/providers.h"
#include "net/http.h"

namespace llm {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ChatMessage {
    std::string role;
    std::string content;
};

struct ChatOptions {
    std::optional<std::uint32_t> max_tokens;
    bool think = false;
    bool keep_alive = false;
};

// A whole answer.
struct ChatReply {
    std::optional<std::uint64_t> prompt_tokens;
    std::string text;  // with a cut note when one applies
    bool cut = false;  // the model's length limit or the body cap stopped it
};

inline constexpr const char* kUserAgent = "Velmora/3.8.0";

nlohmann::json serialize_messages(const std::vector<ChatMessage>& messages);
nlohmann::json request_body(bool is_ollama, const std::string& model, const std::vector<ChatMessage>& messages,
                            bool stream, const ChatOptions& options);

// A request towards `base_url` with the language-model client's settings:
// `step_seconds` for each wait, the connect time-out by locality, our user
// agent, no redirects followed.
net::Request http_request(const std::string& base_url, long step_seconds);

// The chat address: Ollama's "/api/chat" at the host root, else "/chat/completions".
std::string chat_url(const LlmEndpoint& endpoint);
// "Authorization: Bearer {key}" when the endpoint holds a non-empty key.
void add_key(net::Request& request, const LlmEndpoint& endpoint);

// A request whose whole answer is read at once: `seconds` bound the exchange
// in all and the body may hold `cap` bytes; see `oversized`.
net::Request whole_answer_request(const std::string& base_url, long seconds, std::uint64_t cap);
// The error of an answer whose body went past the cap of its request.
std::optional<LlmError> oversized(const net::Request& request, const net::Response& response);

// Sends, retrying a refused connection to a hosted or custom service after
// 2 s and 5 s. Any status is an answer; transport failures become LlmError.
// A raised cancel flag also ends a transfer under way.
lib::Result<net::Response, LlmError> send_request(const LlmEndpoint& endpoint, const net::Request& request,
                                                  const CancelFlag& cancel);

}  // namespace llm
