/*
 * Performs HTTP exchanges over libcurl and turns each outcome into a response or a described
 * failure. exchange() and send() both go through exchange_once(), which sets up a fresh handle,
 * lets perform() drive it and reads the results before cleaning up. During the transfer libcurl
 * calls back into one Transfer object, which collects the body or cuts it into lines for the
 * caller's sink. send() can follow redirects itself, to stay within the first address's origin.
 * The test overrides are shared by all threads and guarded by a mutex.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>
#include <string_view>

namespace net {
namespace {

// Guards the two overrides below. Each exchange copies them at its start, so a change touches only
// exchanges that begin later.
std::mutex g_test_lock;
std::string g_ca_file;
std::chrono::milliseconds g_timeout_cap{0};

std::string failure_text(CURLcode code, const char* detail) {
    std::string out = curl_easy_strerror(code);
    if (detail && *detail) out += ": " + std::string(detail);
    return out;
}

// For a failure outside any transfer: no timeout, connect or cancel flag is set, and the text is
// its only cause.
Failure failure_of(const std::string& text) { return Failure{text, false, false, false, {text}}; }

bool is_connect_code(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_PEER_FAILED_VERIFICATION ||
           code == CURLE_SSL_CACERT_BADFILE;
}

// One transfer's running state, shared with libcurl's callbacks.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    CURL* curl = nullptr;
    std::chrono::milliseconds step{0};
    bool decided = false;
    bool streaming = false;
    std::uint64_t received = 0;
    // The unfinished line carried over from one chunk to the next, since chunks end anywhere.
    std::string pending;
    // True from the moment an overlong line was delivered until its LF arrives; the bytes between
    // are dropped.
    bool skipping_long = false;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // -1 differs from any real count, so the first progress call registers as activity.
    curl_off_t last_down = -1, last_up = -1;
    bool step_timed_out = false;

    bool deliver(std::string_view line, bool too_long) {
        if (request->on_line(Line{line, too_long})) return true;
        response->stopped = true;
        return false;
    }

    // Splits at LF; false once the sink asked to stop.
    bool feed(std::string_view data) {
        while (!data.empty()) {
            const auto lf = data.find('\n');
            const auto piece = data.substr(0, lf);
            if (!skipping_long) pending.append(piece);
            // With max_line 4, "abcdefg\nhi\n" delivers "abcde" marked too long, drops "fg" and
            // then delivers "hi". The extra byte in the cut piece is the one that broke the limit.
            // Dropping the rest keeps `pending` from growing with the line.
            if (!skipping_long && pending.size() > request->max_line) {
                skipping_long = true;
                const std::string cut = pending.substr(0, request->max_line + 1);
                pending.clear();
                if (!deliver(cut, true)) return false;
            }
            if (lf == std::string_view::npos) return true;
            data.remove_prefix(lf + 1);
            if (skipping_long) {
                skipping_long = false;
                continue;
            }
            std::string line = std::move(pending);
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected.
            pending.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!deliver(line, false)) return false;
        }
        return true;
    }

    // Delivers a last line that had no LF, once the body has ended. A sink that asked to stop is
    // not called again, and an overlong line was already delivered.
    bool finish_lines() {
        if (!streaming || skipping_long || pending.empty() || response->stopped) return true;
        std::string line = std::move(pending);
        pending.clear();
        return deliver(line, false);
    }
};

// libcurl's write callback. Returning less than `n` makes libcurl end with CURLE_WRITE_ERROR,
// which exchange_once() turns back into success when the sink stopped or the allowance ran out.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = std::chrono::steady_clock::now();
    if (!t.decided) {
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        // Decided once, at the first chunk, when the status is known. Only a 2xx body reaches the
        // line sink; an error body is appended to the response instead, if the request keeps
        // bodies.
        t.streaming = t.request->on_line && status >= 200 && status <= 299;
        t.decided = true;
    }
    std::size_t take = n;
    // With max_body 10 and 8 bytes received, a chunk of 5 is cut to 2. The subtraction can't wrap,
    // because the transfer is stopped as soon as the limit is reached.
    if (t.request->max_body)
        take = static_cast<std::size_t>(std::min<std::uint64_t>(n, *t.request->max_body - t.received));
    t.received += take;
    const std::string_view chunk(data, take);
    if (t.streaming) {
        if (!t.feed(chunk)) return 0;
    } else if (t.request->keep_body) {
        t.response->body.append(chunk);
    }
    // Tested after the chunk was used, so the allowed bytes do arrive. A body of exactly max_body
    // bytes sets the flag as well.
    if (t.request->max_body && t.received >= *t.request->max_body) {
        t.response->allowance_used = true;
        return 0;
    }
    return n;
}

// Enforces the per-step timeout: bytes moved in either direction restart the clock, and a nonzero
// return aborts the transfer. The clock starts when the Transfer is built, so connecting counts
// too.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down != t.last_down || up != t.last_up) {
        t.last_down = down;
        t.last_up = up;
        t.last_activity = now;
        return 0;
    }
    if (now - t.last_activity <= t.step) return 0;
    // libcurl reports this abort as one by a callback; the flag lets exchange_once() report it as
    // a timeout.
    t.step_timed_out = true;
    return 1;
}

// Scheme, host and port of a URL as libcurl reads it; nothing when it does
// not parse.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        // Start as null so that all three can be freed below even when an earlier lookup fails and
        // the later ones are skipped.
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

// Declared ahead because exchange() and send() call it before its definition. Both unnamed blocks
// are one namespace within this file.
lib::Result<Response, Failure> exchange_once(const Request& request, std::string* redirect_to);

bool raised(const Request& request) { return request.cancel && request.cancel->load(); }

// Runs the transfer and looks at the cancel flag at least every 100 ms:
// libcurl's own callbacks slow to one call a second while a server is silent.
CURLcode perform(CURL* curl, const Request& request, bool& cancelled) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    CURLcode code = CURLE_OK;
    for (int running = 1;;) {
        // Looked at before the first step too, so a flag that is already raised sends nothing.
        if (raised(request)) {
            cancelled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int left = 0;
            // The multi interface hands over a finished transfer's result only through this
            // message queue.
            const CURLMsg* done = curl_multi_info_read(multi, &left);
            if (done && done->msg == CURLMSG_DONE) code = done->data.result;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The easy handle must leave the multi handle before that is cleaned up. It stays valid, and
    // exchange_once() still queries it.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return code;
}

// Keeps only the failure's text; its flags and causes are dropped.
lib::Result<Response> as_text_result(lib::Result<Response, Failure> outcome) {
    if (!outcome) return lib::fail(outcome.error().text);
    return std::move(outcome).value();
}

}  // namespace

std::optional<std::string> origin(const std::string& url) { return origin_of(url); }

lib::Result<Response, Failure> exchange(const Request& request) { return exchange_once(request, nullptr); }

lib::Result<Response> send(const Request& request) {
    // Without the same-origin rule libcurl follows redirects on its own, or none when the maximum
    // is 0 or less.
    if (!request.same_origin_redirects || request.max_redirects <= 0)
        return as_text_result(exchange_once(request, nullptr));
    const auto origin = origin_of(request.url);
    // One deadline covers the whole chain: with 30 s allowed and 12 s spent on the first hop, the
    // next gets 18 s.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    Request hop = request;
    for (long followed = 0;; ++followed) {
        std::string next;
        auto response = as_text_result(exchange_once(hop, &next));
        // A redirect that leaves the origin, or whose target does not parse, is returned as it is
        // with its 3xx status. The test of `origin` itself is needed because two empty optionals
        // compare equal.
        if (!response || !is_redirect(response->status) || next.empty() || !origin || origin_of(next) != origin)
            return response;
        // With max_redirects 2, two redirects are followed and a third within the origin fails.
        if (followed == request.max_redirects) return lib::fail(failure_text(CURLE_TOO_MANY_REDIRECTS, nullptr));
        // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 repeat method and
        // body.
        if (response->status <= 303 && hop.method == "POST") {
            hop.method = "GET";
            hop.body.reset();
        }
        hop.url = std::move(next);
        hop.timeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must be caught here, since libcurl takes a timeout of 0 as no limit. The cast truncates,
        // so less than 1 ms left counts as spent.
        if (hop.timeout.count() <= 0) return lib::fail(failure_text(CURLE_OPERATION_TIMEDOUT, nullptr));
    }
}

namespace {

// One exchange; with `redirect_to`, redirects are not followed and the
// address a 3xx points to is stored there.
lib::Result<Response, Failure> exchange_once(const Request& request, std::string* redirect_to) {
    static std::once_flag once;
    // curl_global_init has to run before the first handle is made; call_once makes concurrent
    // first requests wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string ca_file;
    auto timeout = request.timeout;
    {
        std::lock_guard lock(g_test_lock);
        ca_file = g_ca_file;
        // The cap can only shorten: 30 s under a 200 ms cap becomes 200 ms, while 100 ms stays.
        if (g_timeout_cap.count() > 0) timeout = std::min(timeout, g_timeout_cap);
    }

    CURL* curl = curl_easy_init();
    if (!curl) return lib::fail(failure_of("не удалось создать HTTP-клиент"));
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A body of our own is sent whole; no "Expect: 100-continue" round trip.
    if (request.body) headers = curl_slist_append(headers, "Expect:");

    // libcurl holds pointers to this buffer, to `response` through the Transfer, and to the header
    // list, so all of them must live until the transfer is over.
    char detail[CURL_ERROR_SIZE] = {};
    Response response;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 && !redirect_to ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.curl = curl;
    transfer.step = timeout;
    // The step limit replaces the limit on the whole transfer, so a long download may run on while
    // bytes keep moving. libcurl calls the progress function only with NOPROGRESS set to 0.
    if (request.timeout_per_step) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    }
    if (request.connect_timeout)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
    // threads.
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
        // libcurl does not copy these bytes; they stay in the request, which must outlive the
        // transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Setting the post fields already selected POST. Methods such as PUT keep that kind of
    // transfer and replace only the method word.
    if (request.method == "GET")
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    bool cancelled = false;
    CURLcode code = perform(curl, request, cancelled);
    // Stopping on purpose (the sink, the allowance) is not a failure.
    if (code == CURLE_WRITE_ERROR && (response.stopped || response.allowance_used)) code = CURLE_OK;
    // Stays 0 when no response head arrived, which the failure handling below relies on.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK && redirect_to) {
        char* location = nullptr;
        // With following turned off, libcurl gives the absolute address it would have gone to. The
        // string belongs to the handle, so it is copied before the cleanup.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) *redirect_to = location;
    }
    std::optional<Failure> failure;
    if (code != CURLE_OK) {
        const bool timed_out = code == CURLE_OPERATION_TIMEDOUT || transfer.step_timed_out;
        curl_off_t connected = 0, secured = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured);
        const bool tls = request.url.rfind("https://", 0) == 0;
        // For https a TCP connection is not enough; the TLS handshake must be finished as well. A
        // timeout with `connected` set but `secured` still 0 is therefore reported as a connect
        // failure.
        const bool set_up = connected > 0 && (!tls || secured > 0);
        const CURLcode shown = transfer.step_timed_out ? CURLE_OPERATION_TIMEDOUT : code;
        // After a step timeout the buffer would describe the callback's abort, not the timeout, so
        // it is left out.
        const char* more = request.error_detail && !transfer.step_timed_out ? detail : nullptr;
        Failure f{failure_text(shown, more), timed_out, is_connect_code(code) || (timed_out && !set_up), cancelled, {}};
        f.causes.push_back(curl_easy_strerror(shown));
        if (more && *more) f.causes.push_back(more);
        failure = std::move(f);
    }
    // Comes after the last use of the handle and before any return, so that every path frees both.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (failure) {
        // A streamed body that broke after its head keeps what arrived.
        if (!request.on_line || response.status == 0 || failure->connect || failure->cancelled)
            return lib::fail(std::move(*failure));
        // The result counts as a success, so the caller must look at read_failure to learn that
        // the body broke off. An unfinished last line is not delivered in this case.
        response.read_failure = std::move(failure);
        return response;
    }
    transfer.finish_lines();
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
    // 404 gives "404 Not Found"; a code outside the table, such as 299, gives "299 <unknown status
    // code>".
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

void set_ca_file_for_tests(std::string ca_file) {
    std::lock_guard lock(g_test_lock);
    g_ca_file = std::move(ca_file);
}

// A cap of zero or less lifts the limit again.
void set_timeout_cap_for_tests(std::chrono::milliseconds cap) {
    std::lock_guard lock(g_test_lock);
    g_timeout_cap = cap;
}

}  // namespace net
