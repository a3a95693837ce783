/*
 * Runs a threaded loopback server whose answers, faults included, are planned per path. An
 * acceptor thread polls the listening socket and a wake pipe and starts one worker per connection;
 * the worker does the TLS handshake if there is one, parses a single request, picks the reply by
 * hit count and sends it. Routes, counts, seen requests and open descriptors share one mutex,
 * which is not held while a reply is sent, so a stalled answer does not block the others. Stopping
 * sets a flag, shuts live sockets down, wakes the sleepers and the acceptor, and joins the
 * acceptor before the workers.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {
namespace fs = std::filesystem;

HttpReply HttpReply::ok(std::string body) {
    HttpReply r;
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::code(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::redirect(std::string location, int status) {
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

namespace {

// The message includes errno, so this must be called straight after the failing system call.
[[noreturn]] void die(const std::string& what) {
    throw std::runtime_error("test http server: " + what + " (" + std::strerror(errno) + ")");
}

// Listening socket on 127.0.0.1 with an ephemeral port.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads the choice back.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    if (::listen(fd, 64) != 0) die("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
    port = ntohs(addr.sin_port);
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// ---- throw-away CA and server certificate ----

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// The value is OpenSSL's textual form. The context names both certificates because "hash" and
// "keyid" are worked out from the subject's and the issuer's data.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("test http server: certificate extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored its own copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A null issuer gives a self-signed certificate, which names itself as issuer and is signed with
// its own key. Signing comes last because the signature covers all the fields and extensions set
// before it.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past tolerates small clock differences; the end is 24 hours from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    // Has to come before the extensions, since the "hash" key identifier is computed from this
    // public key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients check the host of the URL against these entries. base_url() uses the numeric
        // address, so the IP entry is the one that makes it match.
        add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        // Copies the issuer's subject key identifier and fails if there is none, so the CA must
        // have been given its own first.
        add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // X509_sign returns the signature's length, so any positive value is success.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
        throw std::runtime_error("test http server: signing a certificate");
    return cert;
}

// ---- one connection, plain or TLS ----

class Conn {
public:
    // Takes ownership of ssl but not of fd, which serve() closes once the Conn is gone. A null ssl
    // makes this a plain connection.
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
    }

    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }

    // End of stream and errors both come back as -1, so a caller sees either a positive count or a
    // failure.
    long read_some(char* buf, std::size_t n) {
        if (ssl_) {
            const int r = SSL_read(ssl_, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 ? r : -1;
        }
    }

    bool write_all(const char* p, std::size_t n) {
        while (n > 0) {
            if (ssl_) {
                // The cap of 1 MiB keeps the length within the int that SSL_write takes.
                const int w = SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
                if (w <= 0) return false;
                p += w;
                n -= static_cast<std::size_t>(w);
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of
                // SIGPIPE. A short count is normal, and the loop sends the rest.
                const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                p += w;
                n -= static_cast<std::size_t>(w);
            }
        }
        return true;
    }
    bool write_all(const std::string& s) { return write_all(s.data(), s.size()); }

    // Plain connections hand file bytes to the kernel directly.
    bool send_file(int file_fd, std::uint64_t offset, std::uint64_t n) {
        // TLS has to encrypt in user space, so the file passes through a buffer: 2.5 MiB needs
        // reads of up to 1, 1 and 0.5 MiB. A file that ends before n bytes counts as a failure.
        if (ssl_) {
            std::vector<char> buf(1 << 20);
            while (n > 0) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
                const ssize_t r = ::pread(file_fd, buf.data(), want, static_cast<off_t>(offset));
                if (r <= 0) return false;
                if (!write_all(buf.data(), static_cast<std::size_t>(r))) return false;
                offset += static_cast<std::uint64_t>(r);
                n -= static_cast<std::uint64_t>(r);
            }
            return true;
        }
        auto off = static_cast<off_t>(offset);
        while (n > 0) {
            // sendfile moves off forward itself, so only the remaining count is adjusted below.
            const ssize_t w =
                    ::sendfile(fd_, file_fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 30)));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            n -= static_cast<std::uint64_t>(w);
        }
        return true;
    }

    // Ends the TLS session first, then closes only the sending half, so the client can read
    // everything already sent and then sees the end of the stream.
    void close_orderly() {
        if (ssl_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
        // Wait briefly for the client to close, so unread bytes never turn the
        // orderly close into a reset.
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        // A client that stays quiet for 50 ms ends the wait; one that keeps sending is read at
        // most 20 times.
        for (int i = 0; i < 20 && ::poll(&p, 1, 50) > 0; ++i)
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) break;
    }

    // Only arms the reset: with linger on and a time of zero, the later close() in serve() drops
    // unsent data and sends RST instead of FIN. The caller must therefore return without an
    // orderly close.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

// Shared by the test's thread, the acceptor and the workers. The scheme, descriptors, TLS context
// and folder are set before the acceptor starts and stay fixed while threads run; what changes
// during that time is guarded by the mutex.
struct HttpServer::Impl {
    Scheme scheme;
    int listen_fd = -1;
    // The read end is polled beside the listening socket; one byte written to the other end stops
    // accept_loop().
    int wake[2] = {-1, -1};
    SSL_CTX* ssl_ctx = nullptr;
    fs::path dir;  // holds the CA file

    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::map<std::string, std::vector<HttpReply>> routes;
    // Counts paths without a route as well, and doubles as the index of the next reply.
    std::map<std::string, int> hit_counts;
    std::vector<HttpRequestSeen> seen;
    // Connections still being served, kept so that the destructor can unblock their reads and
    // writes.
    std::set<int> live_fds;
    std::vector<std::thread> workers;
    std::thread acceptor;

    // Makes a CA and a server certificate signed by it, both on P-256. Only the CA certificate is
    // written to disk, for ca_file(); the private keys stay in memory.
    void setup_tls() {
        Pkey ca_key(EVP_EC_gen("P-256"));
        Pkey leaf_key(EVP_EC_gen("P-256"));
        if (!ca_key || !leaf_key) throw std::runtime_error("test http server: key generation");
        Cert ca = make_cert(ca_key.get(), "Velmora Test CA", nullptr, nullptr, true, 1);
        Cert leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);

        // mkdtemp replaces the six X's in place, hence the writable string, and creates a folder
        // of this server's own.
        std::string tmpl = (fs::temp_directory_path() / "velmora-ca-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) die("mkdtemp");
        dir = tmpl;
        FILE* f = std::fopen((dir / "ca.pem").c_str(), "w");
        if (!f) die("ca.pem");
        PEM_write_X509(f, ca.get());
        std::fclose(f);

        ssl_ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificates and the key, so the local
        // owners may release theirs when this function ends.
        if (!ssl_ctx || SSL_CTX_use_certificate(ssl_ctx, leaf.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ssl_ctx, leaf_key.get()) != 1 || SSL_CTX_add1_chain_cert(ssl_ctx, ca.get()) != 1)
            throw std::runtime_error("test http server: TLS context");
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before accepting, so a stop wins over a connection that arrives at the same
            // moment.
            if (fds[1].revents) return;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A client may give up between poll and accept4; the loop then simply polls again.
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // The destructor sets the flag under this same lock, so a new connection is either
            // listed in time for it to shut down, or dropped here.
            if (stopping) {
                ::close(fd);
                return;
            }
            live_fds.insert(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Sleeps unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so a spurious wake-up does not cut the sleep
        // short. The mutex is free during the wait.
        return !stopped_cv.wait_for(lock, d, [this] { return stopping; });
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (ssl_ctx) {
            ssl = SSL_new(ssl_ctx);
            SSL_set_fd(ssl, fd);
        }
        {
            Conn conn(fd, ssl);
            // A failed handshake is neither counted nor recorded, as both happen inside handle().
            if (conn.handshake()) handle(conn);
        }
        {
            // The descriptor leaves the set before it is closed. The other way round, the kernel
            // could hand the number out again while the destructor still took it for this
            // connection and shut it down.
            std::lock_guard lock(mutex);
            live_fds.erase(fd);
        }
        ::close(fd);
    }

    // Reads one request, records it and answers it. A head or body that breaks off returns early,
    // so such a request does not show up in hits() or requests().
    void handle(Conn& conn) {
        std::string head;
        char buf[4096];
        // The blank line can be split across two reads, so the collected text is searched each
        // time. Once more than 64 KiB have come without it, the next read gives up with no answer.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const long n = conn.read_some(buf, sizeof buf);
            if (n <= 0 || head.size() > 65536) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        HttpRequestSeen req;
        {
            const auto line_end = head.find("\r\n");
            const std::string line = head.substr(0, line_end);
            const auto sp1 = line.find(' ');
            // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the method "GET"
            // and, from 4 on, the six characters "/a?x=1".
            const auto sp2 = line.find(' ', sp1 + 1);
            req.method = line.substr(0, sp1);
            req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = line_end + 2;
            for (;;) {
                const auto e = head.find("\r\n", pos);
                // A line end found at pos itself is the empty line that closes the headers.
                if (e == pos || e == std::string::npos) break;
                const std::string h = head.substr(pos, e - pos);
                const auto colon = h.find(':');
                if (colon != std::string::npos) {
                    std::string name = h.substr(0, colon);
                    // Header names ignore case, so lower-casing lets one lookup, such as the one
                    // for content-length below, match any spelling.
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    std::string value = h.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    // A repeated header keeps only its last value.
                    req.headers[name] = value;
                }
                pos = e + 2;
            }
        }
        if (const auto length = req.headers.find("content-length"); length != req.headers.end()) {
            const std::size_t want = std::stoul(length->second);
            // The reads for the head may already have brought part of the body, or all of it, so
            // start with what follows the blank line.
            req.body = head.substr(head.find("\r\n\r\n") + 4);
            while (req.body.size() < want) {
                const long n = conn.read_some(buf, sizeof buf);
                if (n <= 0) return;
                req.body.append(buf, static_cast<std::size_t>(n));
            }
            req.body.resize(want);
        }
        // "/a?x=1" becomes "/a"; without a question mark, find gives npos and the whole target is
        // kept.
        const std::string path = req.target.substr(0, req.target.find('?'));
        HttpReply reply = HttpReply::code(404, "not found");
        {
            std::lock_guard lock(mutex);
            seen.push_back(req);
            // Takes the count before adding one. With two replies, requests 0, 1 and 2 get the
            // indexes 0, 1 and 1. The reply is copied out, so a later route() call cannot change
            // it while it is being sent.
            const int n = hit_counts[path]++;
            if (auto it = routes.find(path); it != routes.end() && !it->second.empty())
                reply = it->second[std::min<std::size_t>(static_cast<std::size_t>(n), it->second.size() - 1)];
        }
        send_reply(conn, reply, req.method == "HEAD");
    }

    // Sends the head, then the body in stages: up to the stall, up to the reset, byte by byte if
    // trickling, then the rest. The variable at marks how far the body has gone. When a write
    // fails or the server stops, it returns at once and serve() closes the socket.
    void send_reply(Conn& conn, const HttpReply& r, bool head_only) {
        int file_fd = -1;
        std::uint64_t size = r.body.size();
        if (!r.body_file.empty()) {
            file_fd = ::open(r.body_file.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            // A body file that cannot be opened gets no answer at all, just a closed connection.
            if (file_fd < 0 || ::fstat(file_fd, &st) != 0) return;
            size = static_cast<std::uint64_t>(st.st_size);
        }
        // Closes the body file on each return path below; -1 means the body comes from memory.
        struct FileCloser {
            int fd;
            ~FileCloser() {
                if (fd >= 0) ::close(fd);
            }
        } closer{file_fd};

        std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        if (r.chunked)
            h += "Transfer-Encoding: chunked\r\n";
        else
            h += "Content-Length: " + std::to_string(r.content_length.value_or(size)) + "\r\n";
        for (const auto& [name, value] : r.headers) h += name + ": " + value + "\r\n";
        h += "Connection: close\r\n\r\n";
        if (!conn.write_all(h)) return;
        // A HEAD answer announces the same length as the full one but carries no body.
        if (head_only) {
            conn.close_orderly();
            return;
        }

        // Sends body bytes [from, to), framed as chunks when asked.
        const auto send_range = [&](std::uint64_t from, std::uint64_t to) {
            constexpr std::uint64_t kBlock = 1 << 20;
            while (from < to) {
                // A chunk holds at most 1 MiB, so 2.5 MiB go out with the hex sizes 100000, 100000
                // and 80000. Without chunking the range goes as one piece.
                const std::uint64_t n = r.chunked ? std::min(kBlock, to - from) : to - from;
                if (r.chunked) {
                    char size_line[32];
                    std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(n));
                    if (!conn.write_all(size_line, std::strlen(size_line))) return false;
                }
                const bool sent = file_fd >= 0 ? conn.send_file(file_fd, from, n)
                                               : conn.write_all(r.body.data() + from, static_cast<std::size_t>(n));
                if (!sent) return false;
                if (r.chunked && !conn.write_all("\r\n", 2)) return false;
                from += n;
            }
            return true;
        };

        std::uint64_t at = 0;
        // A stall point at or past the end of the body has no effect.
        if (r.stall_after && *r.stall_after < size) {
            if (!send_range(0, *r.stall_after)) return;
            at = *r.stall_after;
            if (!pause(r.stall)) return;
        }
        // With stall_after 10 and reset_after 20 on a longer body, bytes 0 to 9 go out, the pause
        // follows, then bytes 10 to 19 and the reset. A reset point not beyond the stall point
        // sends nothing more first.
        if (r.reset_after && *r.reset_after < size) {
            if (*r.reset_after > at && !send_range(at, *r.reset_after)) return;
            conn.reset();
            return;
        }
        // In chunked mode each byte becomes a chunk of its own. When the loop is done at equals
        // size, so the send after it has nothing left to do.
        for (; r.trickle && at < size; ++at)
            if (!send_range(at, at + 1) || !pause(*r.trickle)) return;
        if (!send_range(at, size)) return;
        // The zero-length chunk marks the end of a chunked body; without it the client would take
        // the body as cut off.
        if (r.chunked && !conn.write_all("0\r\n\r\n", 5)) return;
        conn.close_orderly();
    }
};

// The acceptor starts last because it uses the listening socket, the pipe and the TLS context
// without a lock. SIGPIPE is ignored for the whole process, which the TLS writes need as they do
// not go through MSG_NOSIGNAL.
HttpServer::HttpServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
    // A client that hangs up mid-body must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->scheme = scheme;
    if (scheme == Scheme::Https) impl_->setup_tls();
    impl_->listen_fd = listen_loopback(port_);
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) die("pipe");
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpServer::~HttpServer() {
    {
        // The lock must be released before the joins, since each worker needs it to take its
        // descriptor out of the set.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // shutdown wakes a worker blocked on the socket but leaves the descriptor open, for that
        // worker to close.
        for (int fd : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stopped_cv.notify_all();
    [[maybe_unused]] auto w = ::write(impl_->wake[1], "x", 1);
    impl_->acceptor.join();
    // No new workers start once `stopping` is set, so the list is final.
    for (auto& t : impl_->workers) t.join();
    ::close(impl_->listen_fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    if (impl_->ssl_ctx) SSL_CTX_free(impl_->ssl_ctx);
    if (!impl_->dir.empty()) {
        // The error_code form keeps a failed clean-up from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(impl_->dir, ec);
    }
}

std::string HttpServer::base_url() const {
    return std::string(impl_->scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Setting the count back to zero makes the new replies start from the first one, even for a path
// already requested. An empty list leaves the path answering 404.
void HttpServer::route(const std::string& path, std::vector<HttpReply> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(replies);
    impl_->hit_counts[path] = 0;
}

int HttpServer::hits(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->hit_counts.find(path);
    return it == impl_->hit_counts.end() ? 0 : it->second;
}

// Returns a copy, because workers may still be adding requests.
std::vector<HttpRequestSeen> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

// Needs no lock: the folder is set before any thread starts.
fs::path HttpServer::ca_file() const { return impl_->dir.empty() ? fs::path{} : impl_->dir / "ca.pem"; }

struct SilentServer::Impl {
    int listen_fd = -1;
};

// The kernel completes the TCP handshake for queued connections; nobody ever
// accepts them, so no byte is ever answered.
SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) { impl_->listen_fd = listen_loopback(port_); }

// Closing the listening socket also drops the connections still queued on it.
SilentServer::~SilentServer() { ::close(impl_->listen_fd); }

// The kernel picks a free port, which is released again straight away. The socket never carried a
// connection, so a server can bind the same port at once, as the one behind FakeOllama does.
std::uint16_t closed_port() {
    std::uint16_t port = 0;
    const int fd = listen_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace testsupport
