/*
 * Decides by flock which process owns a folder, and passes a launch over a Unix socket to the
 * process that already does. claim_instance either takes the lock and binds the socket, or sends
 * the encoded launch and waits for a one-byte acknowledgement; the winner's listen thread decodes
 * what arrives and calls back. claim_data_folder follows the same pattern for the data folder, but
 * finds the holder's socket by reading the lock file's text. Ownership rests on the open
 * descriptor, not on the lock file's existence, so a leftover file blocks nobody.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Both claims use this name, so the instance folder and the data folder must differ: two separate
// opens of one file conflict under flock even within one process.
constexpr const char* kLockName = "velmora.lock";
constexpr const char* kSocketName = "velmora.sock";
// A launch larger than this is not a launch.
constexpr std::uint32_t kMaxMessage = 1u << 20;
// How long a later launch keeps trying while the first one is still starting.
constexpr auto kHandOverTime = std::chrono::seconds(10);

// Reads errno, so build the text before close or any other call that may change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed early, so a short message fails just like an error or a
        // timeout.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// count, then each string as length and bytes: the working folder first, then the arguments.
std::string encode(const Launch& launch) {
    std::string out;
    // Numbers go out in the machine's own byte order, which is enough because both ends of a Unix
    // socket run on one machine.
    const auto put = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    // The extra one counts the working folder. With cwd "/a" and the single argument "x" the
    // message is 2, 2, "/a", 1, "x": 15 bytes.
    put(static_cast<std::uint32_t>(launch.args.size() + 1));
    put(static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    for (const auto& arg : launch.args) {
        put(static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

// Fails on any mismatch of lengths, and may then leave `launch` partly filled, so use it only
// after true.
bool decode(const std::string& bytes, Launch& launch) {
    std::size_t pos = 0;
    const auto get = [&](std::uint32_t& v) {
        // pos never passes the end, so this subtraction cannot wrap; adding a received length to
        // pos could on a 32-bit size_t.
        if (bytes.size() - pos < sizeof v) return false;
        std::memcpy(&v, bytes.data() + pos, sizeof v);
        pos += sizeof v;
        return true;
    };
    std::uint32_t count = 0;
    // Even a launch without arguments carries its working folder, so a count of zero is malformed.
    if (!get(count) || count == 0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        if (!get(len) || bytes.size() - pos < len) return false;
        std::string s = bytes.substr(pos, len);
        pos += len;
        if (i == 0)
            launch.cwd = std::move(s);
        else
            launch.args.push_back(std::move(s));
    }
    // Leftover bytes mean the count and the content disagree.
    return pos == bytes.size();
}

sockaddr_un socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Hands the launch to the instance listening at `path`; true once it has taken it.
bool hand_over(const fs::path& path, const std::string& message) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto addr = socket_address(path);
    bool delivered = false;
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    // Our arguments go only to a process of our own user.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && peer.uid == ::getuid()) {
        const auto size = static_cast<std::uint32_t>(message.size());
        char ack = 0;
        // Sending alone proves nothing, as the bytes may just sit in a buffer; the launch counts
        // as delivered only when the acknowledgement comes back.
        delivered = write_all(fd, &size, sizeof size) && write_all(fd, message.data(), message.size()) &&
                    read_all(fd, &ack, 1) && ack == 1;
    }
    ::close(fd);
    return delivered;
}

// "<pid>\n<socket>\n" as the holder of a data folder writes it.
void read_holder(int fd, long& pid, fs::path& socket) {
    // Cleared first, so each early return below reports the holder as unknown.
    pid = 0;
    socket.clear();
    char buffer[4096 + 32];
    // Runs without the lock, so it can catch the file empty or half-written; the checks below
    // treat that as no holder.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const auto first = text.find('\n');
    if (first == std::string::npos) return;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The number must end exactly at the first newline: "1234\n" passes, "12x\n" does not.
    if (end != text.c_str() + first || value <= 0) return;
    const auto second = text.find('\n', first + 1);
    if (second == std::string::npos) return;
    pid = value;
    socket = text.substr(first + 1, second - first - 1);
}

// Owns both descriptors and the socket file; the flock lasts as long as lock_fd_ stays open.
class LinuxInstanceLock final : public InstanceLock {
public:
    LinuxInstanceLock(int lock_fd, int listen_fd, fs::path socket_path)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

    ~LinuxInstanceLock() override {
        // The order matters. The flag and the shutdown get the thread out of accept, and the join
        // comes before the close so that it never uses a closed descriptor. The socket file goes
        // while the lock is still held; after the release the path could already belong to a new
        // instance's socket.
        stopping_.store(true);
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listen_fd_);
        std::error_code ec;
        fs::remove(socket_path_, ec);
        ::close(lock_fd_);
    }

    void listen(std::function<void(Launch)> on_launch) override {
        // Call at most once: assigning to a thread that is still joinable terminates the program.
        // Launches that connect earlier wait in the socket's queue, since it listens from
        // bind_socket on.
        thread_ = std::thread([this, on_launch = std::move(on_launch)] { serve(on_launch); });
    }

    fs::path socket_path() const override { return socket_path_; }

private:
    void serve(const std::function<void(Launch)>& on_launch) {
        while (!stopping_.load()) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // The destructor's shutdown makes accept fail and ends the loop here.
                return;
            }
            Launch launch;
            // The acknowledgement has gone out by the time the callback runs, so the sender may
            // already have ended. Launches are served one by one, and a slow callback delays the
            // next.
            if (take(fd, launch)) on_launch(std::move(launch));
            ::close(fd);
        }
    }

    // Reads one launch from a peer of our own user and acknowledges it.
    static bool take(int fd, Launch& launch) {
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return false;
        // There is a single serving thread, so a peer that connects and stays silent must not hold
        // it; the five seconds apply to each receive, not to the whole message.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::uint32_t size = 0;
        // The size is checked before it is used for an allocation.
        if (!read_all(fd, &size, sizeof size) || size > kMaxMessage) return false;
        std::string bytes(size, '\0');
        if (!read_all(fd, bytes.data(), size) || !decode(bytes, launch)) return false;
        const char ack = 1;
        return write_all(fd, &ack, 1);
    }

    int lock_fd_;
    int listen_fd_;
    fs::path socket_path_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

lib::Result<int> bind_socket(const fs::path& path) {
    // The path needs room for its terminating zero: with Linux's 108-byte field, at most 107 bytes
    // pass.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) return lib::fail("путь сокета слишком длинный");
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lib::fail(errno_text("socket"));
    const auto addr = socket_address(path);
    // The mask leaves the socket file with mode 0600 from the moment it appears. It belongs to the
    // whole process, so it is put back right after bind.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        const std::string error = errno_text("bind");
        ::close(fd);
        return lib::fail(error);
    }
    return fd;
}

}  // namespace

lib::Result<fs::path> instance_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute())
        return fs::path(runtime);
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    const fs::path dir = base / ("velmora-" + std::to_string(::getuid()));
    // An existing folder is fine at this point, as its type, owner and mode are checked next.
    // lstat does not follow a symbolic link, so a link fails the folder test.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return lib::fail(errno_text("mkdir"));
    struct stat st {};
    // /tmp is shared: only a real folder of ours, closed to others, will do.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return lib::fail("папка " + dir.string() + " чужая или открыта другим пользователям");
    return dir;
}

lib::Result<std::unique_ptr<InstanceLock>> claim_instance(const fs::path& dir, const Launch& launch) {
    const fs::path lock_path = dir / kLockName;
    const fs::path socket_path = dir / kSocketName;
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and keep the flock after this process ends.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return lib::fail(errno_text("open lock"));
    const std::string message = encode(launch);
    const auto give_up = std::chrono::steady_clock::now() + kHandOverTime;
    // Each round tries the lock first, then the socket. That covers a holder that has not bound
    // its socket yet, and one that ends while we wait, whose place this process then takes.
    for (;;) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            auto listen_fd = bind_socket(socket_path);
            if (!listen_fd) {
                ::close(lock_fd);
                return lib::fail(listen_fd.error());
            }
            return std::unique_ptr<InstanceLock>(new LinuxInstanceLock(lock_fd, *listen_fd, socket_path));
        }
        // EWOULDBLOCK is the normal answer when another process holds the lock.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const std::string error = errno_text("flock");
            ::close(lock_fd);
            return lib::fail(error);
        }
        if (hand_over(socket_path, message)) {
            ::close(lock_fd);
            return std::unique_ptr<InstanceLock>();
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            ::close(lock_fd);
            return lib::fail("запущенная копия программы не отвечает");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Closing the descriptor releases the flock; the file keeps its old text, which is consulted only
// when the lock is refused.
DataFolderLock::~DataFolderLock() { ::close(fd_); }

lib::Result<DataFolderClaim> claim_data_folder(const fs::path& data_dir, const fs::path& own_socket,
                                               const Launch& launch) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return lib::fail("mkdir: " + ec.message());
    const fs::path lock_path = data_dir / kLockName;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lib::fail(errno_text("open lock"));
    const std::string message = encode(launch);
    // The holder names itself just after it takes the lock.
    const auto named_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool unreachable = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // With an empty own_socket the text is "1234\n\n": a later process learns the pid but
            // has no socket to try.
            const std::string holder = std::to_string(::getpid()) + "\n" + own_socket.string() + "\n";
            // Truncated first, so that a shorter text leaves no tail of a longer earlier one.
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != ssize_t(holder.size())) {
                const std::string error = errno_text("write lock");
                ::close(fd);
                return lib::fail(error);
            }
            DataFolderClaim claim;
            claim.lock = std::make_unique<DataFolderLock>(fd);
            return claim;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const std::string error = errno_text("flock");
            ::close(fd);
            return lib::fail(error);
        }
        long pid = 0;
        fs::path socket;
        read_holder(fd, pid, socket);
        // After two seconds without a readable name the claim goes on, and may return with
        // holder_pid still 0.
        if (pid == 0 && std::chrono::steady_clock::now() < named_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        DataFolderClaim claim;
        if (!socket.empty() && hand_over(socket, message)) {
            claim.handed_over = true;
        } else if (!unreachable) {
            // The holder may have ended meanwhile: one more look at the lock.
            unreachable = true;
            // Either the lock is free now, or the second failure reports the holder.
            continue;
        } else {
            claim.holder_pid = pid;
        }
        ::close(fd);
        return claim;
    }
}

std::string current_dir() {
    std::error_code ec;
    // The error_code form returns instead of throwing, for instance when the folder has been
    // deleted.
    auto cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace platform
