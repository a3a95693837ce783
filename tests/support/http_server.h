#pragma once
// Loopback HTTP and HTTPS servers for tests: 127.0.0.1 on an ephemeral port,
// serving real bytes and misbehaving on purpose, per route. Every answer
// closes its connection afterwards. HTTPS uses a throw-away CA made when the
// server starts; hand ca_file() to the client under test.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One planned answer.
struct HttpReply {
    int status = 200;
    std::string body;
    // Body taken from this file instead (large files, streamed from disk).
    std::filesystem::path body_file;
    // Extra header lines, e.g. {"Location", "/next"}.
    std::vector<std::pair<std::string, std::string>> headers;
    // Content-Length to announce; default the true body size. Announcing more
    // than is sent gives a short body followed by an orderly close.
    std::optional<std::uint64_t> content_length;
    // Transfer-Encoding: chunked and no Content-Length.
    bool chunked = false;
    // After this many body bytes the connection is reset (RST), mid-body.
    std::optional<std::uint64_t> reset_after;
    // After this many body bytes the server goes silent for `stall`, then goes on.
    std::optional<std::uint64_t> stall_after;
    std::chrono::milliseconds stall{0};
    // The rest of the body goes one byte per this interval (never silent for long).
    std::optional<std::chrono::milliseconds> trickle;

    static HttpReply ok(std::string body);
    static HttpReply code(int status, std::string body = {});
    static HttpReply redirect(std::string location, int status = 302);
};

struct HttpRequestSeen {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;                            // as announced by Content-Length (none without it)
};

class HttpServer {
public:
    enum class Scheme { Http, Https };

    explicit HttpServer(Scheme scheme = Scheme::Http);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT" (or https), no trailing slash.
    std::string base_url() const;
    std::string url(const std::string& path) const { return base_url() + path; }
    std::uint16_t port() const { return port_; }

    // The n-th request for `path` (query ignored) gets replies[n], the last one
    // repeating. Paths without a route get 404.
    void route(const std::string& path, std::vector<HttpReply> replies);
    void route(const std::string& path, HttpReply reply) { route(path, std::vector<HttpReply>{std::move(reply)}); }

    // How many requests arrived for `path` so far.
    int hits(const std::string& path) const;
    std::vector<HttpRequestSeen> requests() const;

    // PEM file of the throw-away CA that signed the server's certificate
    // (HTTPS only; empty for plain HTTP).
    std::filesystem::path ca_file() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// Accepts TCP connections on 127.0.0.1 and never says a word: an HTTPS client
// stays in its TLS set-up until its connection time-out, an HTTP client waits
// for an answer head that never comes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::uint16_t port() const { return port_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t closed_port();

}  // namespace testsupport
