#pragma once
// One blocking HTTP exchange over libcurl: the small client the output sinks
// and the maker's service use. Only http and https are spoken, on the first
// request and on every redirect.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace net {

// One line of a streamed body, without its LF and a CR just before it. A
// line longer than the request's limit is handed over cut, marked too long.
struct Line {
    std::string_view text;
    bool too_long = false;
};
// Returns false to stop reading.
using LineSink = std::function<bool(const Line&)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // For the whole exchange, connection included.
    std::chrono::milliseconds timeout{30000};
    // With it, `timeout` no longer bounds the whole exchange but each wait:
    // for the answer's head and between two arrivals of its body.
    bool timeout_per_step = false;
    // Connection set-up (name, TCP, TLS); libcurl's default when absent.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::string user_agent;  // none when empty
    // Redirects followed (0: a 3xx is the answer). A POST answered 301-303 goes on as GET.
    long max_redirects = 0;
    // Follow only redirects to the same origin (scheme, host and port); one
    // that leads elsewhere is the answer itself.
    bool same_origin_redirects = false;
    // Whether the answer's body is kept; otherwise it is read and dropped.
    bool keep_body = true;
    // Whether a failure's text carries libcurl's detail, which names the host,
    // the port or the address; off when the address itself is a secret.
    bool error_detail = true;
    // A 2xx body goes line by line to `on_line` instead of into the answer.
    // Other statuses keep their body as usual.
    LineSink on_line;
    std::size_t max_line = 1 << 20;
    // Body bytes read at most; reaching it ends the body early.
    std::optional<std::uint64_t> max_body;
    // Raised: the transfer ends within about 100 ms, as a cancelled failure.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// A transport failure: its text and what the caller needs to judge it.
struct Failure {
    std::string text;  // libcurl's text, then its detail unless turned off
    bool timeout = false;
    // Name resolution, TCP connection, TLS set-up or their time-out.
    bool connect = false;
    // The request's cancel flag ended it.
    bool cancelled = false;
    std::vector<std::string> causes;  // the direct cause first
};

struct Response {
    long status = 0;
    std::string body;
    // Streamed bodies: the allowance was reached, the sink stopped, or the
    // body broke off after the head (with what broke it).
    bool allowance_used = false;
    bool stopped = false;
    std::optional<Failure> read_failure;
};

// The exchange with a failure that says what failed.
lib::Result<Response, Failure> exchange(const Request& request);

// Transport failures (no connection, TLS, time-out, an address that does not
// parse) give the client's own description: libcurl's text for the failure,
// then its detail unless the request turned that off.
lib::Result<Response> send(const Request& request);

// "scheme://host:port" of a URL (host lower-cased, the scheme's port when none
// is written, user information left out); nothing when it does not parse.
std::optional<std::string> origin(const std::string& url);

// "404 Not Found": the number and its registered reason phrase, or the number
// and "<unknown status code>".
std::string status_text(long status);

// Tests: trust this CA file, and cap every time-out (zero: no cap).
void set_ca_file_for_tests(std::string ca_file);
void set_timeout_cap_for_tests(std::chrono::milliseconds cap);

}  // namespace net
