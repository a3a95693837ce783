/*
 * Reads launch arguments by position: the first "--ctx", then the action, then the path.
 * ctx_path_arg checks the action alone, and parse_ctx_args builds on it by checking the file too.
 * A separate pair of functions reads and uses up the relaunch marker.
 */
#include "app/ctx_launch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "logs/log.h"
#include "onboarding/onboarding.h"
#include "updater/update_state.h"
#include "video_stream/preview_ext.h"

namespace app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompressPrefix = "compress_";

// "+0720" loses its one sign and counts up 0, 7, 72, 720, so it passes; "239", "2161" and "++720"
// do not.
bool compress_height_ok(std::string_view number) {
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the next multiplication by ten stays well within 64 bits
        // and a very long number cannot wrap round into the accepted range.
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    return value >= 240 && value <= 2160;
}

std::vector<std::string>::const_iterator find_ctx(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--ctx");
}

}  // namespace

bool is_ctx_action(const std::string& action) {
    if (action == "both" || action == "transcribe") return true;
    if (action.size() <= kCompressPrefix.size() || !action.starts_with(kCompressPrefix)) return false;
    return compress_height_ok(std::string_view(action).substr(kCompressPrefix.size()));
}

std::optional<fs::path> ctx_path_arg(const std::vector<std::string>& args) {
    const auto ctx = find_ctx(args);
    if (ctx == args.end()) return std::nullopt;
    const auto action = ctx + 1;
    // A refused action ends the search: a later "--ctx" group is not tried even if it is valid.
    if (action == args.end() || action->empty() || !is_ctx_action(*action)) return std::nullopt;
    const auto path = action + 1;
    if (path == args.end()) return std::nullopt;
    return fs::path(*path);
}

std::optional<CtxLaunch> parse_ctx_args(const std::vector<std::string>& args) {
    const auto path = ctx_path_arg(args);
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto st = fs::status(*path, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    if (!preview::is_video_ext(*path)) return std::nullopt;
    // ctx_path_arg has already found "--ctx" and an action behind it, so the second search needs
    // no end check.
    return CtxLaunch{*(find_ctx(args) + 1), *path};
}

bool has_autostart_arg(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

std::vector<std::string> resolve_ctx_path(std::vector<std::string> args, const fs::path& cwd) {
    const auto ctx = std::find(args.begin(), args.end(), "--ctx");
    // The group needs three items, "--ctx", action and path. The action is not judged here; the
    // launch that receives the arguments does that.
    if (ctx == args.end() || args.end() - ctx < 3) return args;
    std::string& path = *(ctx + 2);
    if (!path.empty() && fs::path(path).is_relative() && !cwd.empty()) path = (cwd / path).string();
    return args;
}

bool relaunch_marker_fresh(const fs::path& marker, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    const auto written = fs::last_write_time(marker, ec);
    bool fresh = false;
    if (!ec) {
        const auto written_at = std::chrono::file_clock::to_sys(written);
        // A marker dated in the future is not fresh. One 299 s old is, one exactly 300 s old is
        // not.
        fresh = now >= written_at && now - written_at < std::chrono::seconds(300);
    }
    // The time has to be read before this removal. A failed removal does not change the answer.
    fs::remove(marker, ec);
    return fresh;
}

bool relaunch_marker_fresh() {
    return relaunch_marker_fresh(updater::relaunch_marker_path(), std::chrono::system_clock::now());
}

void log_ctx_launch(const config::Config& settings) {
    if (config::get_f64(settings, "onboarding.completed", 0) >= 0.5) return;
    onboarding::set_skip_wizard_this_run();
    logs::info("мастер: запуск из контекстного меню — в этот раз не показываем");
}

}  // namespace app
