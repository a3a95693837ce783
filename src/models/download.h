#pragma once
// The one way files come from the internet: a verified download into a
// temporary file beside the target, checked (length, SHA-256) and renamed into
// place, with a few retries for transient network failures. Plus the hub
// address builder, the error classifiers and the "models:progress" event.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/result.h"

namespace models {

// Bytes received so far in the current attempt, and the length the server
// announced (0 when it announced none). Called after every block.
using ProgressFn = std::function<void(std::uint64_t received, std::uint64_t announced)>;
// Called before each pause between attempts with its length: nothing arrives
// until the next attempt starts.
using WaitFn = std::function<void(std::chrono::seconds pause)>;

struct DownloadRequest {
    std::string url;
    std::filesystem::path target;       // absolute final path
    std::optional<std::string> sha256;  // 64 hex characters, either case
    std::string label;                  // names the file in the warning for a missing digest
    ProgressFn progress;                // optional
    WaitFn waiting;                     // optional
};

// What one element of an error chain is; the retry rules read these.
enum class DownloadErrorKind {
    HttpStatus,        // the final answer was not 2xx; `status` holds the code
    Connect,           // no connection: refused, unreachable, name resolution, connection time-out
    Tls,               // TLS set-up failed (handshake or certificate)
    Timeout,           // a wait for the answer or for a block of the body ran past its limit
    Transfer,          // sending the request or reading the answer failed (not a time-out)
    TooManyRedirects,  // the redirect limit was reached
    BadRequest,        // the HTTP client refused the request itself (malformed address, scheme)
    Io,                // an operating-system error; `io` holds its code
    InvalidInput,      // the target has no file name
    Message,           // a plain message of the download step (length, digest checks)
};

struct DownloadErrorCause {
    DownloadErrorKind kind = DownloadErrorKind::Message;
    int status = 0;      // HttpStatus only
    std::error_code io;  // Io only
    std::string text;    // Russian for our own texts; the system's text for system errors
};

// A chained error: the first element is the failure itself, the rest are its
// causes, outermost first. Never empty when it comes out of a download.
struct DownloadError {
    std::vector<DownloadErrorCause> chain;

    const std::string& message() const;  // text of the failure itself
    DownloadErrorKind kind() const;
    int status() const;  // the HTTP status of the first status element, else 0
};

// The message followed by the text of each cause, each after ": ".
std::string describe(const DownloadError& error);

// Downloads `request.url` to `request.target` with up to three attempts.
// The target is replaced only by a complete, verified file; a failed call
// leaves it as it was and removes its temporary files.
lib::Result<void, DownloadError> download_verified(const DownloadRequest& request);

// True when another attempt may follow: status 429 or 5xx, failures to
// connect (TLS set-up and the connection time-out included), non-time-out
// transfer failures, connection reset or aborted.
bool is_retryable_error(const DownloadError& error);

// True when some element of the chain is an HTTP status 404.
bool is_not_found_error(const DownloadError& error);

// Sends "models:progress" {part, file, done, total} to every window; a failed
// broadcast is dropped.
void emit_progress(std::string_view part, std::string_view file, std::uint64_t done, std::uint64_t total);
// The same event while a download waits to try again: done and total 0 (the
// next attempt starts from its first byte) and "retry_in", the seconds until it.
void emit_waiting(std::string_view part, std::string_view file, std::chrono::seconds pause);

// Address of one file of a hub repository at its pinned revision ("main" for
// repositories that are not pinned), with the manifest digest when there is one.
struct ResolvedUrl {
    std::string url;
    std::optional<std::string> sha256;
};
ResolvedUrl hf_resolve_url(std::string_view repo, std::string_view file);

// Scheme and host of the model hub, no trailing slash. Tests point it at a
// loopback server; everything else keeps the real address.
std::string hf_base_url();
void set_hf_base_url_for_tests(std::string base);  // empty restores the real one

// Test hooks, restored by passing an empty value.
// The pause between attempts (default: sleep on the calling thread).
void set_retry_sleeper_for_tests(std::function<void(std::chrono::milliseconds)> sleeper);
// The connection time-out and the limit on each wait of the transfer
// (defaults 20 s and 600 s); zero restores a default.
void set_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds wait);
// PEM file of the CAs to trust instead of the system store; empty restores
// the system store.
void set_ca_file_for_tests(std::filesystem::path ca_file);

}  // namespace models
