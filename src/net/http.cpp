#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>
#include <string_view>

namespace net {
namespace {

std::mutex g_test_lock;
std::string g_ca_file;
std::chrono::milliseconds g_timeout_cap{0};

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::size_t drop(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::string failure_text(CURLcode code, const char* detail) {
    std::string out = curl_easy_strerror(code);
    if (detail && *detail) out += ": " + std::string(detail);
    return out;
}

// Scheme, host and port of a URL as libcurl reads it; nothing when it does
// not parse.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            std::string h(host);
            std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
            origin = std::string(scheme) + "://" + h + ":" + port;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

lib::Result<Response> exchange_once(const Request& request, std::string* redirect_to);

}  // namespace

lib::Result<Response> send(const Request& request) {
    if (!request.same_origin_redirects || request.max_redirects <= 0) return exchange_once(request, nullptr);
    const auto origin = origin_of(request.url);
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    Request hop = request;
    for (long followed = 0;; ++followed) {
        std::string next;
        auto response = exchange_once(hop, &next);
        if (!response || !is_redirect(response->status) || next.empty() || !origin || origin_of(next) != origin)
            return response;
        if (followed == request.max_redirects) return lib::fail(failure_text(CURLE_TOO_MANY_REDIRECTS, nullptr));
        if (response->status <= 303 && hop.method == "POST") {
            hop.method = "GET";
            hop.body.reset();
        }
        hop.url = std::move(next);
        hop.timeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (hop.timeout.count() <= 0) return lib::fail(failure_text(CURLE_OPERATION_TIMEDOUT, nullptr));
    }
}

namespace {

// One exchange; with `redirect_to`, redirects are not followed and the
// address a 3xx points to is stored there.
lib::Result<Response> exchange_once(const Request& request, std::string* redirect_to) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string ca_file;
    auto timeout = request.timeout;
    {
        std::lock_guard lock(g_test_lock);
        ca_file = g_ca_file;
        if (g_timeout_cap.count() > 0) timeout = std::min(timeout, g_timeout_cap);
    }

    CURL* curl = curl_easy_init();
    if (!curl) return lib::fail("не удалось создать HTTP-клиент");
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A body of our own is sent whole; no "Expect: 100-continue" round trip.
    if (request.body) headers = curl_slist_append(headers, "Expect:");

    char detail[CURL_ERROR_SIZE] = {};
    Response response;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 && !redirect_to ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    const bool sends_body =
            request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (sends_body) {
        // An empty body still goes out with its length (0).
        const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (request.method == "GET")
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.keep_body) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &drop);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK && redirect_to) {
        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) *redirect_to = location;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return lib::fail(failure_text(code, request.error_detail ? detail : nullptr));
    return response;
}

}  // namespace

std::string status_text(long status) {
    static const std::pair<long, const char*> kPhrases[] = {
            {100, "Continue"},
            {101, "Switching Protocols"},
            {102, "Processing"},
            {103, "Early Hints"},
            {200, "OK"},
            {201, "Created"},
            {202, "Accepted"},
            {203, "Non Authoritative Information"},
            {204, "No Content"},
            {205, "Reset Content"},
            {206, "Partial Content"},
            {207, "Multi-Status"},
            {208, "Already Reported"},
            {226, "IM Used"},
            {300, "Multiple Choices"},
            {301, "Moved Permanently"},
            {302, "Found"},
            {303, "See Other"},
            {304, "Not Modified"},
            {305, "Use Proxy"},
            {307, "Temporary Redirect"},
            {308, "Permanent Redirect"},
            {400, "Bad Request"},
            {401, "Unauthorized"},
            {402, "Payment Required"},
            {403, "Forbidden"},
            {404, "Not Found"},
            {405, "Method Not Allowed"},
            {406, "Not Acceptable"},
            {407, "Proxy Authentication Required"},
            {408, "Request Timeout"},
            {409, "Conflict"},
            {410, "Gone"},
            {411, "Length Required"},
            {412, "Precondition Failed"},
            {413, "Payload Too Large"},
            {414, "URI Too Long"},
            {415, "Unsupported Media Type"},
            {416, "Range Not Satisfiable"},
            {417, "Expectation Failed"},
            {418, "I'm a teapot"},
            {421, "Misdirected Request"},
            {422, "Unprocessable Entity"},
            {423, "Locked"},
            {424, "Failed Dependency"},
            {425, "Too Early"},
            {426, "Upgrade Required"},
            {428, "Precondition Required"},
            {429, "Too Many Requests"},
            {431, "Request Header Fields Too Large"},
            {451, "Unavailable For Legal Reasons"},
            {500, "Internal Server Error"},
            {501, "Not Implemented"},
            {502, "Bad Gateway"},
            {503, "Service Unavailable"},
            {504, "Gateway Timeout"},
            {505, "HTTP Version Not Supported"},
            {506, "Variant Also Negotiates"},
            {507, "Insufficient Storage"},
            {508, "Loop Detected"},
            {510, "Not Extended"},
            {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

void set_ca_file_for_tests(std::string ca_file) {
    std::lock_guard lock(g_test_lock);
    g_ca_file = std::move(ca_file);
}

void set_timeout_cap_for_tests(std::chrono::milliseconds cap) {
    std::lock_guard lock(g_test_lock);
    g_timeout_cap = cap;
}

}  // namespace net
