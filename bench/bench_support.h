#pragma once
// What several benchmarks share: the median of their runs, and an X server of
// their own for those that open windows, ended without leaving its socket
// and lock file behind.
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

// An X server of the bench's own (Xvfb on `display`, ":96"), waited for until
// its socket is there, with DISPLAY pointing at it. Its end asks the server to
// quit (SIGTERM), so that it takes its socket and lock file with it; a server
// that does not quit in 5 s is killed and what it left is removed here.
class XServer {
public:
    static lib::Result<XServer> start(const std::string& display) {
        platform::ChildSpec xvfb;
        xvfb.program = "/usr/bin/Xvfb";
        xvfb.args = {display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
        auto server = platform::spawn_child(xvfb);
        if (!server) return lib::fail(server.error());
        XServer x(display, server->pid);
        for (int i = 0; i < 200 && !std::filesystem::exists(x.socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ::setenv("DISPLAY", display.c_str(), 1);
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
        // Only a lock that names our server is ours to remove.
        std::ifstream lock(lock_file());
        long owner = 0;
        if (lock >> owner && owner == static_cast<long>(pid_)) {
            std::error_code ignored;
            std::filesystem::remove(socket(), ignored);
            std::filesystem::remove(lock_file(), ignored);
        }
        pid_ = 0;
    }

private:
    XServer(std::string display, std::uint32_t pid) : display_(std::move(display)), pid_(pid) {}
    std::filesystem::path socket() const { return "/tmp/.X11-unix/X" + display_.substr(1); }
    std::filesystem::path lock_file() const { return "/tmp/.X" + display_.substr(1) + "-lock"; }

    std::string display_;
    std::uint32_t pid_ = 0;
};

}  // namespace bench
