#pragma once
// One blocking HTTP exchange over libcurl: the small client the output sinks
// and the maker's service use. Only http and https are spoken, on the first
// request and on every redirect.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace net {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // For the whole exchange, connection included.
    std::chrono::milliseconds timeout{30000};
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
};

struct Response {
    long status = 0;
    std::string body;
};

// Transport failures (no connection, TLS, time-out, an address that does not
// parse) give the client's own description: libcurl's text for the failure,
// then its detail unless the request turned that off.
lib::Result<Response> send(const Request& request);

// "404 Not Found": the number and its registered reason phrase, or the number
// and "<unknown status code>".
std::string status_text(long status);

// Tests: trust this CA file, and cap every time-out (zero: no cap).
void set_ca_file_for_tests(std::string ca_file);
void set_timeout_cap_for_tests(std::chrono::milliseconds cap);

}  // namespace net
