#pragma once
// Every failure of a language-model request as one Russian sentence of one of
// six kinds, and the masking of secrets in what is logged or shown.
#include <cstdint>
#include <string>
#include <string_view>

#include "llm/providers.h"
#include "net/http.h"

namespace llm {

struct LlmError {
    enum class Kind { TooLong, Auth, RateLimit, Upstream, Network, Other };
    Kind kind = Kind::Other;
    std::string message;
    std::uint64_t retry_after = 0;  // RateLimit only: 1 to 30 seconds

    static LlmError other(std::string message) { return {Kind::Other, std::move(message), 0}; }
    static LlmError network(std::string message) { return {Kind::Network, std::move(message), 0}; }
};

// The text a cancelled request carries.
inline constexpr const char* kCancelledText = "задача отменена";

// "too_long", "auth", "rate_limit", "upstream", "network" or "other".
std::string_view error_code(const LlmError& error);

LlmError classify_http_error(long status, std::string_view body);
// Always Network; logs one WARN line.
LlmError classify_network_error(const net::Failure& failure);
// A refused connection to a server on this computer names the program to start.
LlmError explain_connect_failure(const LlmEndpoint& endpoint, const net::Failure& failure);
// The causes joined with " <- "; "без подробностей" without any.
std::string error_chain(const net::Failure& failure);
// Keys, tokens and passwords in addresses replaced by "***".
std::string mask_secrets(std::string_view text);

}  // namespace llm
