#include "screenrec/windows/call_video.h"

#include <unistd.h>

#include "apps/display_name.h"
#include "calls/recording_control.h"
#include "calls/warning.h"
#include "calls/call_detect.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "logs/log.h"
#include "platform/process.h"
#include "platform/screens.h"
#include "recwin/recordable.h"
#include "recwin/view.h"
#include "screenrec/session_start.h"
#include "screenrec/start.h"

namespace screenrec::windows {
namespace {

// Linux program names of the browsers a call may run in.
struct OtherWindow {
    std::uint64_t window = 0;
    std::uint32_t pid = 0;
    std::string exe;
    std::string title;
};

// The recordable top-level windows of other processes whose program can be
// named, topmost first.
std::vector<OtherWindow> other_windows() {
    std::vector<OtherWindow> found;
    for (const auto& w :
         recwin::recordable_windows(platform::x_window_stack(), static_cast<std::uint32_t>(::getpid()))) {
        const auto exe = platform::process_exe_name(*w.pid);
        if (!exe) continue;
        found.push_back({w.id, *w.pid, *exe, w.title});
    }
    return found;
}

void sound_only(lib::App& app, const std::string& label, const std::string& program, const std::string& reason) {
    logs::warn("созвон: видео не началось (" + reason + ") — пишу звук");
    const auto started = calls::start_call_recording(lib::states().get<calls::Calls>(), app, label, program,
                                                     calls::CaptureTarget::audio(), true, std::nullopt);
    if (!started) logs::error("созвон: автозапись не стартовала: " + started.error());
}

void video_failed(lib::App& app, const std::string& label, const std::string& program, const std::string& reason) {
    sound_only(app, label, program, reason);
    auto& state = lib::states().get<calls::Calls>();
    {
        std::lock_guard lock(state.active_lock);
        if (state.active)
            calls::emit_warning(state.active->note.get(), "video_failed", "Видео не началось — пишется только звук.");
    }
    recwin::set_view(app, {{"view", "notice"},
                           {"phase", "call"},
                           {"title", "Видео не началось"},
                           {"text", "Созвон записывается звуком. Подробности — в журнале приложения."}});
}

// The call program's window, logged when found.
std::optional<calls::CaptureTarget> call_window(const std::string& program) {
    const std::string wanted = call_detect::exe_key(program);
    const auto foreground = platform::x_active_window();
    std::vector<CallWindowCandidate> candidates;
    for (const auto& w : other_windows()) {
        if (call_detect::exe_key(w.exe) != wanted) continue;
        const auto rect = platform::x_window_rect(w.window);
        candidates.push_back(
                {w.window, w.pid, foreground == w.window, rect ? std::int64_t(rect->w) * std::int64_t(rect->h) : 0});
    }
    const auto chosen = choose_call_window(candidates);
    if (!chosen) return std::nullopt;
    const auto& c = candidates[*chosen];
    const auto rect = platform::x_window_rect(c.window);
    const std::string size = rect ? std::to_string(rect->w) + "×" + std::to_string(rect->h) : "";
    logs::info("запись созвона: окно " + apps::display_name(program) + " (класс " + platform::x_window_class(c.window) +
               ", " + size + (c.foreground ? ", на переднем плане" : "") + ")");
    return window_recording(c.pid, c.window);
}

}  // namespace

std::optional<std::size_t> choose_call_window(const std::vector<CallWindowCandidate>& candidates) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!chosen) {
            chosen = i;
            continue;
        }
        const auto& now = candidates[*chosen];
        const auto& next = candidates[i];
        if (next.foreground != now.foreground ? next.foreground : next.area > now.area) chosen = i;
    }
    return chosen;
}

std::vector<WindowItem> recordable_windows() {
    std::vector<WindowItem> items;
    for (const auto& w : other_windows())
        items.push_back({w.exe, apps::display_name(w.exe), text::make_valid(w.title), w.window, w.pid, ""});
    return items;
}

void call_window_video(lib::App& app, const std::string& label, const std::string& program) {
    std::optional<calls::CaptureTarget> target;
    if (!program.empty() && !call_detect::is_browser_exe(call_detect::exe_key(program))) target = call_window(program);
    if (!target) {
        const auto monitor = check_monitor_present(std::nullopt);
        if (!monitor) return video_failed(app, label, program, monitor.error());
        target = monitor_recording(*monitor);
    }
    const auto outcome = start_session(app, *target, label, program, true);
    switch (outcome.kind) {
        case SessionOutcome::Kind::Started:
            return;
        case SessionOutcome::Kind::LowDisk:
            sound_only(app, label, program, "мало места");
            recwin::low_disk_view(app, "call", std::nullopt, outcome.volume);
            return;
        case SessionOutcome::Kind::Failed:
            return video_failed(app, label, program, outcome.text);
    }
}

}  // namespace screenrec::windows
