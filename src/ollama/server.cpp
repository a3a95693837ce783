/*
 * Works out the server's address, tests it with a short request and, for a local address only,
 * starts the program and polls until it answers. wake probes first and calls launch only on
 * silence; launch asks request_start for the process and then does the waiting. The time of the
 * last start is shared by all callers under one mutex, so several may wait on a single start.
 */
#include "ollama/server.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "config/config.h"
#include "lib/text.h"
#include "llm/providers.h"
#include "llm/wait_clock.h"
#include "logs/log.h"
#include "ollama/locate.h"
#include "platform/process.h"

namespace ollama {
namespace {

using llm::LlmError;
using namespace std::chrono_literals;

// Used twice: as the shortest gap between two starts and as the longest wait for an answer.
constexpr auto kLaunchWindow = 45s;

std::mutex g_launch_lock;
std::optional<lib::Clock::time_point> g_last_launch;

std::string host_of(const std::string& base) {
    std::string_view rest = base;
    if (const auto at = rest.find("://"); at != std::string_view::npos) {
        rest.remove_prefix(at + 3);
        rest = rest.substr(0, rest.find("://"));
    }
    return llm::url_host("x://" + std::string(rest.substr(0, rest.find('/'))));
}

std::chrono::milliseconds connect_timeout(const std::string& base) {
    return llm::is_local_url(base) ? std::chrono::milliseconds(800) : std::chrono::milliseconds(10'000);
}

// Asks for a start unless one was asked for within the window.
lib::Result<void, LlmError> request_start() {
    auto& clock = llm::wait_clock();
    // Held through the search and the spawn; otherwise two callers could both see no recent start
    // and each launch a server.
    std::lock_guard lock(g_launch_lock);
    const auto now = clock.now();
    if (g_last_launch && now >= *g_last_launch && now - *g_last_launch < kLaunchWindow) return {};
    // A clock that reads earlier than the last start counts as within the window, so nothing is
    // started.
    if (g_last_launch && now < *g_last_launch) return {};
    const auto found = locate();
    if (!found)
        return lib::fail(
                LlmError::network("Ollama не запущена, и найти её на компьютере не получилось. Откройте "
                                  "Ollama сами или установите её с https://ollama.com/download"));
    const std::string path = found->path.string();
    if (auto started = platform::spawn_detached(found->path, {"serve"}); !started) {
        logs::warn("ollama: не запустилась " + path + " — " + started.error());
        return lib::fail(LlmError::network("Не удалось запустить Ollama: " + started.error()));
    }
    logs::info("ollama: не отвечала, запускаю " + path);
    // Recorded only after a successful spawn, so a failed attempt may be repeated at once.
    g_last_launch = now;
    return {};
}

}  // namespace

std::string base_url() {
    const auto stored = config::get_str(config::load(), "ai.ollama.base_url");
    std::string url = stored && text::is_valid_utf8(*stored) ? text::trim(*stored) : std::string();
    if (url.empty()) url = llm::kOllamaDefaultUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return llm::strip_v1(std::move(url));
}

net::Request http_request(const std::string& base, long step_seconds) {
    net::Request request;
    request.timeout = std::chrono::seconds(step_seconds);
    request.timeout_per_step = true;
    request.connect_timeout = connect_timeout(base);
    request.user_agent = llm::kUserAgent;
    request.max_redirects = 10;
    return request;
}

std::optional<nlohmann::json> read_status(const std::string& base, const std::string& path) {
    constexpr std::uint64_t kStatusCap = 2u << 20;
    net::Request request = http_request(base, 3);
    // Turns off the per-step timing set by http_request, so the 3 s cover the whole exchange.
    request.timeout_per_step = false;
    request.max_body = kStatusCap + 1;  // one byte past the cap tells a body that fits from one that does not
    request.url = base + path;
    const auto answer = net::exchange(request);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    if (answer->allowance_used) {
        logs::warn("ollama: ответ " + path + " длиннее 2 МиБ — не читаю");
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // Text that is not JSON gives a discarded value, not nullopt, so callers must check
    // is_discarded() before using the result.
    return nlohmann::json::parse(answer->body, nullptr, false);
}

bool probe(const std::string& base) {
    net::Request request;
    request.url = llm::strip_v1(llm::trim_trailing_slashes(base)) + "/api/tags";
    request.timeout = 2s;
    request.connect_timeout = connect_timeout(base);
    request.keep_body = false;
    const auto answer = net::exchange(request);
    return answer && answer->status >= 200 && answer->status <= 299;
}

lib::Result<void, LlmError> launch(const std::string& base, const llm::CancelFlag& cancel) {
    // A server on another computer cannot be started from here, so this fails without waiting.
    if (!llm::is_local_url(base))
        return lib::fail(
                LlmError::network("Ollama на " + host_of(base) + " не отвечает — проверьте, что она там запущена"));
    // Success may also mean that an earlier caller's start is still within its window; the wait
    // below is the same.
    if (auto started = request_start(); !started) return started;
    auto& clock = llm::wait_clock();
    const auto start = clock.now();
    while (true) {
        // Checked before the pause and the probe, so the real wait can run past 45 s by about one
        // round.
        if (clock.now() - start >= kLaunchWindow) {
            logs::warn("ollama: запущена, но не ответила за отведённое время");
            return lib::fail(
                    LlmError::network("Ollama запустилась, но так и не ответила. Откройте её сами и повторите"));
        }
        // Looked at once per round, so a raised flag takes effect only after the current pause and
        // probe.
        if (cancel && cancel->load()) return lib::fail(LlmError::other(llm::kCancelledText));
        clock.sleep_for(250ms);
        if (probe(base)) {
            const double seconds = std::chrono::duration<double>(clock.now() - start).count();
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.1f", seconds);
            logs::info(std::string("ollama: ответила через ") + shown + " с");
            return {};
        }
    }
}

nlohmann::json wake() {
    const std::string base = base_url();
    if (probe(base)) return {{"installed", true}, {"reachable", true}, {"started", false}};
    const auto launched = launch(base, nullptr);
    if (launched) return {{"installed", true}, {"reachable", true}, {"started", true}};
    // "installed" comes from a fresh search of this computer, even when the address names another
    // one.
    return {{"error", launched.error().message},
            {"installed", locate().has_value()},
            {"reachable", false},
            {"started", false}};
}

void forget_launch_for_tests() {
    std::lock_guard lock(g_launch_lock);
    g_last_launch.reset();
}

}  // namespace ollama
