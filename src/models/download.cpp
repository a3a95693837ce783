/*
 * Downloads one file over HTTP into a temporary file, checks its length and SHA-256, and only then
 * moves it over the target. download_verified makes up to three attempts, each with a fresh
 * Attempt object that curl drives through static callbacks. A failed attempt deletes its temporary
 * file, so the target changes only on success. Failures travel as a chain of causes, from the text
 * for the user down to the system error, and is_retryable_error reads that chain to decide on
 * another try. The replaceable settings share one mutex and are copied before use.
 */
#include "models/download.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "events/events.h"
#include "lib/exit_flags.h"
#include "lib/text.h"
#include "logs/log.h"
#include "models/manifest.h"
#include "models/sidecar.h"
#include "platform/writeback.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace models {
namespace fs = std::filesystem;
using Kind = DownloadErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kHfBaseUrl = "https://huggingface.co";
// Counts the first try, so there are at most two repeats.
constexpr int kMaxAttempts = 3;
constexpr long kMaxRedirects = 10;
constexpr std::size_t kReadBlock = 65536;
// Written bytes are handed to the disk in steps of this size while the body
// streams, so the flush at the end does not wait for the whole file.
constexpr std::uint64_t kWritebackStep = 16u << 20;
constexpr std::chrono::milliseconds kConnectTimeout{20'000};
// Limits silence, not the whole download: the clock restarts whenever a header or body data
// arrives, so a slow but steady transfer may run longer.
constexpr std::chrono::milliseconds kWaitTimeout{600'000};

// ---- settings that tests replace ----

std::mutex g_settings_lock;
// For these settings an empty or zero value means the built-in behaviour; g_settings_lock guards
// them all.
std::string g_hf_base;
std::function<void(std::chrono::milliseconds)> g_sleeper;
std::chrono::milliseconds g_connect_timeout{0};
std::chrono::milliseconds g_wait_timeout{0};
fs::path g_ca_file;

struct Settings {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds wait;
    fs::path ca_file;
};

// Returns a copy, so a running download keeps its limits even if a setter is called meanwhile.
Settings current_settings() {
    std::lock_guard lock(g_settings_lock);
    return {g_connect_timeout.count() > 0 ? g_connect_timeout : kConnectTimeout,
            g_wait_timeout.count() > 0 ? g_wait_timeout : kWaitTimeout, g_ca_file};
}

void sleep_between_attempts(std::chrono::milliseconds d) {
    std::function<void(std::chrono::milliseconds)> sleeper;
    {
        std::lock_guard lock(g_settings_lock);
        // Copied under the lock and called after it is released, so a pause does not block other
        // users of the settings.
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(d);
    else
        std::this_thread::sleep_for(d);
}

// ---- error values ----

DownloadError make_error(Kind kind, std::string text) {
    DownloadError e;
    e.chain.push_back({kind, 0, {}, std::move(text)});
    return e;
}

// Both links carry the error code, the first with the text for the user, the second with the
// system's wording. is_retryable_error reads the code, so a full disk is not retried.
DownloadError io_error(std::string text, std::error_code ec) {
    DownloadError e;
    e.chain.push_back({Kind::Io, 0, ec, std::move(text)});
    e.chain.push_back({Kind::Io, 0, ec, ec.message()});
    return e;
}

DownloadError status_error(int status, const std::string& url) {
    DownloadError e;
    e.chain.push_back({Kind::HttpStatus, status, {}, "сервер ответил кодом " + std::to_string(status) + ": " + url});
    return e;
}

// 20000 ms reads as 20 seconds, while 1500 ms stays in milliseconds instead of being rounded.
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " с";
    return std::to_string(d.count()) + " мс";
}

// The kind decides on a retry: Connect, Tls and Transfer are tried again, TooManyRedirects and
// BadRequest are not.
Kind curl_kind(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        // No overall time limit is set, so a curl time-out is the connection one.
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return Kind::Tls;
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::TooManyRedirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
            return Kind::BadRequest;
        default:
            // Everything else breaks off the exchange itself: send and receive
            // errors, an empty or garbled answer, protocol errors.
            return Kind::Transfer;
    }
}

DownloadError curl_error(CURLcode rc, const char* errbuf, long os_errno, const std::string& url,
                         std::chrono::milliseconds connect_timeout) {
    const Kind kind = curl_kind(rc);
    std::string text;
    switch (kind) {
        case Kind::Connect:
            text = rc == CURLE_OPERATION_TIMEDOUT
                           ? "сервер не ответил на подключение за " + seconds_text(connect_timeout) + ": " + url
                           : "не удалось подключиться к серверу: " + url;
            break;
        case Kind::Tls:
            text = "не удалось установить защищённое соединение: " + url;
            break;
        case Kind::TooManyRedirects:
            text = "слишком много перенаправлений (больше " + std::to_string(kMaxRedirects) + "): " + url;
            break;
        case Kind::BadRequest:
            text = "некорректный адрес загрузки: " + url;
            break;
        default:
            text = "связь с сервером прервалась: " + url;
            break;
    }
    DownloadError e = make_error(kind, std::move(text));
    // curl's own detail gets the neutral kind Message, so it adds text without affecting the retry
    // decision. The error buffer can stay empty, and then curl's general text for the code is
    // used.
    e.chain.push_back({Kind::Message, 0, {}, errbuf && *errbuf ? std::string(errbuf) : curl_easy_strerror(rc)});
    // The system's reason (a reset, a refusal) travels along as its own cause.
    if (os_errno != 0 && (kind == Kind::Connect || kind == Kind::Transfer || kind == Kind::Tls)) {
        const std::error_code ec(static_cast<int>(os_errno), std::generic_category());
        e.chain.push_back({Kind::Io, 0, ec, ec.message()});
    }
    return e;
}

// ---- helpers ----

bool is_hex_digest(std::string_view s) {
    // SHA-256 is 32 bytes, hence 64 hex digits; either letter case is accepted because finish()
    // folds both sides.
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The text after the last "/" of the address (the whole address without one).
std::string retry_name(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Component-wise prefix test, on the paths as given.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    // Comparing whole components matters: /data/models contains /data/models/asr/x but not
    // /data/models-old/x, which a plain string prefix would accept. Dots and links are not
    // resolved.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

const EVP_MD* sha256_md() {
    // Fetched once: an implicit fetch on every init costs a lookup per attempt.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void init_curl_once() {
    static std::once_flag once;
    // Threads that arrive during the first call wait for it to finish, so no handle is created
    // here before the global setup is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// ---- one attempt ----

class Attempt {
public:
    // Keeps references only; the request and the settings must outlive the object.
    Attempt(const DownloadRequest& request, const Settings& settings) : req_(request), settings_(settings) {}
    // Covers every early return: whatever finish() has not handed over is closed and deleted here.
    ~Attempt() { discard_temp(); }

    // Sets up the handle, lets curl stream through the callbacks, then sorts out the result. The
    // order of checks after the transfer matters, since curl's code alone does not tell why a
    // callback stopped it.
    lib::Result<void, DownloadError> run() {
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        if (!curl) return lib::fail(make_error(Kind::BadRequest, "не удалось создать HTTP-клиент"));
        curl_ = curl.get();
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl_, CURLOPT_URL, req_.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, kMaxRedirects);
        // The first address and every redirect are held to http and https; another scheme ends as
        // BadRequest, without a retry.
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect.count()));
        // Keeps curl from using signals for its time-outs, which would be a problem in a program
        // with several threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlock));
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        // curl skips the progress callback by default; without this line on_tick would not run and
        // the silence limit would have no effect.
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Attempt::on_tick);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
        if (!settings_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, settings_.ca_file.c_str());

        // Must be set before the transfer: on_tick measures from here until the first header
        // arrives, and a default time point could look like a long silence.
        last_activity_ = Clock::now();
        const CURLcode rc = curl_easy_perform(curl_);

        // Comes first because a callback that gives up makes curl report a mere write error;
        // failure_ holds the real cause, such as a 404.
        if (failure_) return lib::fail(std::move(*failure_));
        if (rc == CURLE_ABORTED_BY_CALLBACK && timed_out_)
            return lib::fail(make_error(Kind::Timeout,
                                        "сервер молчит дольше " + seconds_text(settings_.wait) + ": " + req_.url));
        // An orderly close before the announced length is the end of the body:
        // the length check below names what arrived.
        if (rc != CURLE_OK && !(rc == CURLE_PARTIAL_FILE && prepared_)) {
            // Read while the handle is still alive; it stays 0 when curl has no system error to
            // report.
            long os_errno = 0;
            curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &os_errno);
            return lib::fail(curl_error(rc, errbuf, os_errno, req_.url, settings_.connect));
        }
        // An empty body never reached the body callback.
        if (!prepared_ && !prepare()) return lib::fail(std::move(*failure_));
        // Even an answer without a body has passed prepare() by now, so its status was checked and
        // a temporary file exists to be committed.
        return finish();
    }

private:
    // Status, announced length, temporary file and digest check: once, before
    // the first body byte is kept.
    bool prepare() {
        // Set before any check, so a failed preparation is not run a second time.
        prepared_ = true;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        // Only a final 2xx answer is the file; redirects were already followed.
        if (status < 200 || status > 299) {
            failure_ = status_error(static_cast<int>(status), req_.url);
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Zero stands for "length unknown": curl gives -1 when the server announces none. finish()
        // then skips the length check, and the progress callback receives 0 as the total.
        announced_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;

        const fs::path& target = req_.target;
        // Checked before a temporary file is made, because the final rename needs a real file
        // name.
        if (!target.has_filename() || target.filename() == "..") {
            failure_ = make_error(Kind::InvalidInput, "missing file name");
            return false;
        }
        auto fd = fsutil::create_temp_beside(target, temp_);
        if (!fd) {
            // Cleared so the destructor does not try to delete a file that was not created.
            temp_.clear();
            failure_ = io_error("не удалось создать временный файл для " + target.string(), fd.error());
            return false;
        }
        fd_ = *fd;

        if (req_.sha256) {
            // A malformed digest could not match any file, so the attempt stops here instead of
            // after the whole body has arrived.
            if (!is_hex_digest(*req_.sha256)) {
                failure_ = make_error(Kind::Message, "некорректная контрольная сумма компонента");
                return false;
            }
            sha_.reset(EVP_MD_CTX_new());
            if (!sha_ || EVP_DigestInit_ex(sha_.get(), sha256_md(), nullptr) != 1) {
                failure_ = make_error(Kind::Message, "не удалось начать подсчёт SHA-256");
                return false;
            }
        }
        return true;
    }

    // write may take fewer bytes than offered: if 40000 of 65536 are accepted, the loop goes on
    // with the remaining 25536. A signal before any byte was written just repeats the call.
    bool write_block(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A result of 0 sets no errno, so it is reported as a general I/O error; going on
                // could loop without progress.
                const std::error_code ec = w < 0 ? std::error_code(errno, std::generic_category())
                                                 : std::make_error_code(std::errc::io_error);
                failure_ = io_error("не удалось записать " + temp_.string(), ec);
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // curl aborts the transfer when the returned count differs from what it passed in. Each block
    // is written, hashed and then counted, so received_ covers only bytes that went through both
    // steps.
    static std::size_t on_body(char* p, std::size_t size, std::size_t count, void* self_ptr) {
        auto& self = *static_cast<Attempt*>(self_ptr);
        const std::size_t n = size * count;
        self.last_activity_ = Clock::now();
        // The first block triggers the checks, so the body of an error page is not written to
        // disk.
        if (!self.prepared_ && !self.prepare()) return CURL_WRITEFUNC_ERROR;
        if (self.failure_) return CURL_WRITEFUNC_ERROR;
        if (!self.write_block(p, n)) return CURL_WRITEFUNC_ERROR;
        if (self.sha_ && EVP_DigestUpdate(self.sha_.get(), p, n) != 1) {
            self.failure_ = make_error(Kind::Message, "не удалось посчитать SHA-256");
            return CURL_WRITEFUNC_ERROR;
        }
        self.received_ += n;
        if (self.received_ - self.written_back_ >= kWritebackStep) {
            // Passes the range not yet handed over: its start offset, then its length. What
            // remains below one step is left for the final commit.
            platform::start_writeback(self.fd_, self.written_back_, self.received_ - self.written_back_);
            self.written_back_ = self.received_;
        }
        if (self.req_.progress) self.req_.progress(self.received_, self.announced_);
        return n;
    }

    static std::size_t on_header(char*, std::size_t size, std::size_t count, void* self_ptr) {
        // Headers count as activity too, so each redirect answer restarts the silence clock.
        // Returning less than the full size would abort the transfer.
        static_cast<Attempt*>(self_ptr)->last_activity_ = Clock::now();
        return size * count;
    }

    // Called by curl about once a second and on every transfer step: ends the
    // transfer when nothing arrived for longer than the wait limit.
    static int on_tick(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& self = *static_cast<Attempt*>(self_ptr);
        if (Clock::now() - self.last_activity_ > self.settings_.wait) {
            // A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK; the flag lets
            // run() report this as a time-out.
            self.timed_out_ = true;
            return 1;
        }
        return 0;
    }

    lib::Result<void, DownloadError> finish() {
        // With 1000 bytes announced and 600 received the attempt fails here, before the digest is
        // looked at, so the message names the real cause.
        if (announced_ != 0 && received_ < announced_)
            return lib::fail(make_error(Kind::Message, "загрузка оборвалась: получено " + std::to_string(received_) +
                                                               " из " + std::to_string(announced_) + " байт"));
        if (sha_) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            if (EVP_DigestFinal_ex(sha_.get(), digest, &len) != 1)
                return lib::fail(make_error(Kind::Message, "не удалось посчитать SHA-256"));
            if (text::lower_ascii(text::hex(digest, len)) != text::lower_ascii(*req_.sha256))
                return lib::fail(make_error(
                        Kind::Message, "контрольная сумма не совпала — компонент не установлен; повторите загрузку"));
        }
        // commit_temp takes over the descriptor. Forgetting it first keeps the destructor from
        // closing the same number again, which might by then belong to another file.
        const int fd = fd_;
        fd_ = -1;
        // Flushes, closes and renames over the target; removes the temporary
        // file itself when that fails.
        if (auto done = fsutil::commit_temp(fd, temp_, req_.target); !done) {
            // Cleared on both paths: after a failure commit_temp has already removed the file,
            // after success it has become the target.
            temp_.clear();
            return lib::fail(io_error("не удалось сохранить " + req_.target.string(), done.error()));
        }
        temp_.clear();
        return {};
    }

    // May run more than once: both fields are reset, and after a commit there is nothing left to
    // do.
    void discard_temp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    const DownloadRequest& req_;
    const Settings& settings_;
    CURL* curl_ = nullptr;
    bool prepared_ = false;
    bool timed_out_ = false;
    // Set by the callbacks, which cannot return an error through curl; run() moves it out.
    std::optional<DownloadError> failure_;
    Clock::time_point last_activity_;
    std::uint64_t announced_ = 0;
    std::uint64_t received_ = 0;
    // Offset up to which writeback was already started; it does not exceed received_.
    std::uint64_t written_back_ = 0;
    int fd_ = -1;
    fs::path temp_;
    // Stays null when the request has no digest, which switches off both hashing and the
    // comparison.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha_;
};

void after_success(const DownloadRequest& request) {
    const fs::path& target = request.target;
    // The sidecar is written only for files below the models folder whose digest was checked. Its
    // result is ignored: the download itself has succeeded by then.
    if (request.sha256 && lies_inside(target, paths::data_dir() / "models"))
        (void)write_sha256_sidecar(target, *request.sha256);
    // A copy put aside earlier by the model check is stale now.
    const std::string name = target.filename().string();
    if (!name.empty() && text::is_valid_utf8(name)) {
        // Removal is best effort; a copy that is missing or cannot be deleted does not turn the
        // success into an error.
        std::error_code ec;
        fs::remove(target.parent_path() / (name + ".corrupt"), ec);
    }
}

}  // namespace

const std::string& DownloadError::message() const {
    // Static because the function returns a reference, which must stay valid for an error without
    // links.
    static const std::string empty;
    return chain.empty() ? empty : chain.front().text;
}

DownloadErrorKind DownloadError::kind() const { return chain.empty() ? Kind::Message : chain.front().kind; }

// Searches the whole chain, not just its first link; 0 means no HTTP status was involved.
int DownloadError::status() const {
    for (const auto& c : chain)
        if (c.kind == Kind::HttpStatus) return c.status;
    return 0;
}

// Joins the links from the outer text to the innermost cause with ": " between them.
std::string describe(const DownloadError& error) {
    std::string out;
    for (const auto& c : error.chain) {
        if (!out.empty()) out += ": ";
        out += c.text;
    }
    return out;
}

// One matching link is enough. A refused connection passes through its Connect link, a 503 through
// its status; a 404, a wrong digest or a silent server gives false.
bool is_retryable_error(const DownloadError& error) {
    for (const auto& c : error.chain) {
        switch (c.kind) {
            case Kind::HttpStatus:
                if (c.status == 429 || (c.status >= 500 && c.status <= 599)) return true;
                break;
            case Kind::Connect:
            case Kind::Tls:
            case Kind::Transfer:
                return true;
            case Kind::Io:
                if (c.io == std::errc::connection_reset || c.io == std::errc::connection_aborted) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

bool is_not_found_error(const DownloadError& error) {
    for (const auto& c : error.chain)
        if (c.kind == Kind::HttpStatus && c.status == 404) return true;
    return false;
}

lib::Result<void, DownloadError> download_verified(const DownloadRequest& request) {
    // Nothing new goes to the network once the program is on its way out.
    if (lib::exiting.load()) return lib::fail(make_error(Kind::Message, "программа закрывается"));
    init_curl_once();
    if (!request.sha256)
        logs::warn("загрузка без контрольной суммы: " + (request.label.empty() ? request.url : request.label) +
                   " не закреплён в манифесте");
    const Settings settings = current_settings();
    for (int attempt = 1;; ++attempt) {
        // The Attempt is a temporary that ends with this statement, so a failed try has removed
        // its partial file before the pause. The next one starts again from the first byte.
        auto result = Attempt(request, settings).run();
        if (result) {
            after_success(request);
            return {};
        }
        // The last error is returned unchanged, so callers can still ask for its status or kind.
        if (attempt >= kMaxAttempts || !is_retryable_error(result.error())) return result;
        logs::warn("загрузка " + retry_name(request.url) + ": " + describe(result.error()) + " — пробую ещё раз (" +
                   std::to_string(attempt + 1) + " из " + std::to_string(kMaxAttempts) + ")");
        // Doubles each time: 2 << 0 is 2 seconds after the first failure, 2 << 1 is 4 after the
        // second. The third failure returns above, so the pauses add up to at most 6 seconds.
        const std::chrono::seconds pause(2 << (attempt - 1));
        // Called before the sleep, so the pause can be shown while it lasts.
        if (request.waiting) request.waiting(pause);
        sleep_between_attempts(pause);
    }
}

namespace {

// "models:progress" with these fields, and "retry_in" while a download waits.
void emit_models_progress(std::string_view part, std::string_view file, std::uint64_t done, std::uint64_t total,
                          std::optional<std::chrono::seconds> retry_in) {
    try {
        nlohmann::json payload = nlohmann::json::object();
        payload["part"] = std::string(part);
        payload["file"] = std::string(file);
        payload["done"] = done;
        payload["total"] = total;
        // Present only while waiting, so a listener can tell a pause from ordinary progress.
        if (retry_in) payload["retry_in"] = static_cast<std::uint64_t>(retry_in->count());
        events::emit("models:progress", payload);
    } catch (...) {
        // A broadcast that fails (the windows are going away) must not stop the download.
    }
}

}  // namespace

void emit_progress(std::string_view part, std::string_view file, std::uint64_t done, std::uint64_t total) {
    emit_models_progress(part, file, done, total, std::nullopt);
}

void emit_waiting(std::string_view part, std::string_view file, std::chrono::seconds pause) {
    // Sends 0 of 0, since the next attempt begins from nothing.
    emit_models_progress(part, file, 0, 0, pause);
}

// Returns a copy made under the lock, so a later change of the setting does not touch the caller's
// text.
std::string hf_base_url() {
    std::lock_guard lock(g_settings_lock);
    return g_hf_base.empty() ? kHfBaseUrl : g_hf_base;
}

void set_hf_base_url_for_tests(std::string base) {
    std::lock_guard lock(g_settings_lock);
    g_hf_base = std::move(base);
}

ResolvedUrl hf_resolve_url(std::string_view repo, std::string_view file) {
    // A pinned revision keeps the address on fixed content that its digest can match; a repository
    // without one falls back to "main".
    const std::string revision = pinned_revision(repo).value_or("main");
    ResolvedUrl out;
    out.url = hf_base_url() + "/" + std::string(repo) + "/resolve/" + revision + "/" + std::string(file);
    // When the manifest gives no digest, download_verified logs a warning and the content is
    // accepted without comparison.
    out.sha256 = manifest_digest(repo, file);
    return out;
}

void set_retry_sleeper_for_tests(std::function<void(std::chrono::milliseconds)> sleeper) {
    // An empty function brings back the real sleep.
    std::lock_guard lock(g_settings_lock);
    g_sleeper = std::move(sleeper);
}

void set_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds wait) {
    // Both limits change under one lock, so current_settings cannot see a new one beside an old
    // one. Zero or less restores that limit's default.
    std::lock_guard lock(g_settings_lock);
    g_connect_timeout = connect;
    g_wait_timeout = wait;
}

void set_ca_file_for_tests(fs::path ca_file) {
    std::lock_guard lock(g_settings_lock);
    g_ca_file = std::move(ca_file);
}

}  // namespace models
