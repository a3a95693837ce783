#pragma once
// The main side of the plug-in host boundary: the child's command line, the
// readers of its output and error, and one whole job run with a deadline.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/channel.h"
#include "lib/result.h"
#include "platform/process.h"

namespace vst_host {

inline constexpr const char* kCancelled = "cancelled";

// The host's own small executable, installed beside the program: it loads
// none of the window libraries, so a host child starts in a fraction of the
// program's time.
inline constexpr const char* kHostProgram = "velmora-vst-host";

// The executable of the host children: kHostProgram beside `self` when it is
// there, otherwise the program itself (which serves "--vst-host" as well).
std::filesystem::path host_program(const std::filesystem::path& self);

// The host's executable with "--vst-host" and `args`; stdin, stdout and stderr piped.
lib::Result<platform::ChildSpec> host_command(const std::vector<std::string>& args);

struct HostReader {
    // Standard-output lines, trimmed, in order; closed when the output ends.
    std::shared_ptr<lib::Channel<std::string>> lines;
    // The last 8000 characters of standard error, where the plug-in's own prints go.
    std::future<std::string> stderr_tail;
};

// Takes the child's output and error pipes and starts their reader threads.
HostReader spawn_reader(platform::Child& child);

// The standard-error tail once the pipe closed; empty when it stays open
// longer than a moment after the child ended.
std::string collected_tail(HostReader& reader);

struct HostRun {
    std::vector<std::string> lines;
    std::optional<std::string> error;
    std::optional<platform::ExitStatus> exit;  // absent when stopped at the deadline
    bool ok = false;
};

using LineObserver = std::function<void(const std::string&)>;

lib::Result<HostRun> run_host(const std::vector<std::string>& args, std::uint64_t deadline_s,
                              const std::atomic<bool>* cancel, const LineObserver& observer);

// The message of the first "vl-error: " line among the host's protocol lines
// (trimmed, so an empty message reads "vl-error:"), cut to `limit` characters.
// Standard error is never searched: a plug-in's own prints land there.
std::optional<std::string> error_line(const std::vector<std::string>& lines, std::size_t limit);

// "Плагин упал (код 0x3)." or, for a child a signal ended, "Плагин упал (сигнал 11)."
std::string crash_text(const platform::ExitStatus& status);

}  // namespace vst_host
