#pragma once
// What several benchmarks share: the median of their runs, and an X server of
// their own for those that open windows, ended without leaving its socket
// and lock file behind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace bench {

// The benchmarks' cache folder: $XDG_CACHE_HOME, else ~/.cache, /velmora-bench.
inline std::filesystem::path cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base =
            xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/tmp") / ".cache";
    return base / "velmora-bench";
}

// Models that `generator` (the first of `scripts`, all in `tools`) writes into
// the cache's `folder`, made again when any of the scripts changed since
// (an FNV-1a stamp of their bytes). A generator that fails ends the bench.
inline std::filesystem::path generated_models(const std::string& folder, const std::filesystem::path& tools,
                                              const std::vector<std::string>& scripts) {
    const std::filesystem::path out = cache_folder() / folder;
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& script : scripts) {
        std::ifstream in(tools / script, std::ios::binary);
        for (const char c : std::string(std::istreambuf_iterator<char>(in), {}))
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(hash));
    std::ifstream made(out / "stamp");
    if (std::string(std::istreambuf_iterator<char>(made), {}) == stamp) return out;
    std::printf("generating the benchmark models into %s (several minutes)\n", out.c_str());
    std::fflush(stdout);
    std::filesystem::create_directories(out);
    platform::ChildSpec generator;
    generator.program = "/usr/bin/python3";
    generator.args = {(tools / scripts.front()).string(), out.string()};
    generator.out = platform::ChildOutput::Inherit;
    generator.err = platform::ChildOutput::Inherit;
    auto child = platform::spawn_child(generator);
    const auto status =
            child ? platform::wait_child(child->pid) : lib::Result<platform::ExitStatus>(lib::fail(child.error()));
    if (!status || !status->success()) {
        std::fprintf(stderr, "the model generator failed\n");
        std::exit(1);
    }
    std::ofstream(out / "stamp") << stamp;
    return out;
}

// A memory line of this process's status (VmHWM: peak resident, VmRSS:
// resident now), in KiB; 0 when unreadable.
inline unsigned long long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process that answers on the local socket of X display `display`
// (":N"), by its credentials as the system gives them to a client; 0 when
// none does.
inline pid_t display_server(const std::string& display) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s",
                  display.substr(display.find(':') + 1).c_str());
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return answered ? peer.pid : 0;
}

// An X server of the bench's own, with DISPLAY pointing at it: Xvfb takes the
// first display no other server holds and tells its number once it listens
// there (-displayfd; it then writes no lock file), and it counts as started
// only while the process answering on that display's socket is the one
// started here, so a bench never runs on another server's display. Its end
// asks the server to quit (SIGTERM), so that it takes its socket with it; a
// server that does not quit in 5 s is killed, and the socket it left is
// removed here unless another server answers on it by then.
class XServer {
public:
    static lib::Result<XServer> start() {
        platform::ChildSpec xvfb;
        xvfb.program = "/usr/bin/Xvfb";
        xvfb.args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
        xvfb.out = platform::ChildOutput::Pipe;
        auto server = platform::spawn_child(xvfb);
        if (!server) return lib::fail(server.error());
        XServer x(server->pid);
        // The number comes on a line of its own; the pipe ends if Xvfb does.
        std::string number;
        char c = 0;
        while (number.size() < 8) {
            const auto got = platform::read_some(server->out, &c, 1);
            if (!got || *got == 0 || c == '\n') break;
            number += c;
        }
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return lib::fail(std::string("Xvfb named no display it took"));
        x.display_ = ":" + number;
        if (x.listener() != static_cast<pid_t>(x.pid_))
            return lib::fail("another process than our Xvfb answers on " + x.display_);
        ::setenv("DISPLAY", x.display_.c_str(), 1);
        // WebKit's sandbox cannot be set up for root inside a container.
        if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        return x;
    }

    XServer(XServer&& other) noexcept : display_(other.display_), pid_(std::exchange(other.pid_, 0)) {}
    XServer& operator=(XServer&&) = delete;
    XServer(const XServer&) = delete;
    ~XServer() { stop(); }

    std::uint32_t pid() const { return pid_; }

    void stop() {
        if (pid_ == 0) return;
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            const auto status = platform::try_wait_child(pid_);
            ended = !status || status->has_value();
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!ended) {
            platform::kill_child(pid_);
            (void)platform::wait_child(pid_);
        }
        if (!display_.empty() && listener() == 0) {
            std::error_code ignored;
            std::filesystem::remove(socket(), ignored);
        }
        pid_ = 0;
    }

private:
    explicit XServer(std::uint32_t pid) : pid_(pid) {}
    std::filesystem::path socket() const { return "/tmp/.X11-unix/X" + display_.substr(1); }
    pid_t listener() const { return display_server(display_); }

    std::string display_;
    std::uint32_t pid_ = 0;
};

}  // namespace bench
