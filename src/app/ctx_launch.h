#pragma once
// What the launch arguments say: a file handed over by a file-manager verb
// ("--ctx <action> <path>"), a log-on start ("--autostart"), and the marker an
// update leaves to restart into the tray.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace app {

// An accepted context-menu launch: the action as written and the file.
struct CtxLaunch {
    std::string action;
    std::filesystem::path path;

    bool operator==(const CtxLaunch&) const = default;
};

// "transcribe", "both" or "compress_<240..2160>" (optional "+", leading zeros allowed).
bool is_ctx_action(const std::string& action);

// The first "--ctx" with an accepted action and an existing media file.
std::optional<CtxLaunch> parse_ctx_args(const std::vector<std::string>& args);

// The path of the first "--ctx" group with an accepted action, whatever the
// file is: where parse_ctx_args says no, the file is to be refused.
std::optional<std::filesystem::path> ctx_path_arg(const std::vector<std::string>& args);

bool has_autostart_arg(const std::vector<std::string>& args);

// A second launch's arguments as they are handed over: the path of its first
// "--ctx" group made absolute against that launch's working folder.
std::vector<std::string> resolve_ctx_path(std::vector<std::string> args, const std::filesystem::path& cwd);

// The marker was written less than 300 s before `now`; the marker is deleted either way.
bool relaunch_marker_fresh(const std::filesystem::path& marker, std::chrono::system_clock::time_point now);
bool relaunch_marker_fresh();

// A context-menu launch while the first-run wizard is not completed skips the
// wizard for this process.
void log_ctx_launch(const config::Config& settings);

}  // namespace app
