/*
 * Finds out from the sound server's streams which programs hold the microphone or play sound. Each
 * stream's process id goes through key_of, which yields the program name in the form the rules use
 * or drops the stream. active_call_apps merges the streams into flags per program, and
 * mic_processes turns those flags into a sorted list. app_endpoint_id and playing_process take a
 * fresh listing and match it through the same keys, so a program is recognised alike in all of
 * them.
 */
#include "calls/call_detect.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "apps/display_name.h"
#include "calls/rules.h"
#include "lib/text.h"
#include "platform/process.h"
#include "platform/sound_in.h"
#include "platform/sound_sessions.h"

namespace call_detect {

namespace {

using namespace std::chrono_literals;

// How long running output streams are listened to for their level.
constexpr auto kListen = 150ms;
constexpr auto kServerLimit = 1500ms;

// Linux binaries (lower-cased) of the programs the rules know by their Windows name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kLinuxNames{{
        {"zoom", "zoom.exe"},
        {"discord", "discord.exe"},
        {"telegram-desktop", "telegram.exe"},
        {"teams-for-linux", "teams.exe"},
        {"teams", "teams.exe"},
        {"skypeforlinux", "skype.exe"},
        {"slack", "slack.exe"},
        {"chrome", "chrome.exe"},
        {"google-chrome", "chrome.exe"},
        {"google-chrome-stable", "chrome.exe"},
        {"chromium", "chrome.exe"},
        {"chromium-browser", "chrome.exe"},
        {"msedge", "msedge.exe"},
        {"microsoft-edge", "msedge.exe"},
        {"firefox", "firefox.exe"},
        {"firefox-esr", "firefox.exe"},
        {"opera", "opera.exe"},
        {"vivaldi-bin", "vivaldi.exe"},
        {"yandex_browser", "browser.exe"},
}};

// Holds lower-case names in the rules' form, so a Linux name such as "chromium" has to pass
// through exe_key before is_browser_exe can match it.
constexpr std::array<std::string_view, 8> kBrowsers{"chrome.exe", "msedge.exe",  "firefox.exe", "opera.exe",
                                                    "yandex.exe", "browser.exe", "vivaldi.exe", "arc.exe"};

// Recorders, mixers and the sound stack itself: they hold the devices without being a call.
const std::set<std::string, std::less<>> kNonCallApps{
        "obs.exe", "obs64.exe", "obs32.exe", "krisp.exe", "action.exe", "audiodg.exe", "svchost.exe", "bandicam.exe",
        "camtasia.exe", "audacity.exe", "xsplit.core.exe", "voicemeeter.exe", "nvidia share.exe", "streamlabs obs.exe",
        "voicemeeter8x64.exe", "velmora-app.exe", "nvidia broadcast.exe", "streamlabs desktop.exe",
        // Their Linux counterparts.
        "velmora.exe", "simplescreenrecorder.exe", "kazam.exe", "vokoscreenng.exe", "easyeffects.exe", "pulseaudio.exe",
        "pipewire.exe", "pipewire-pulse.exe", "wireplumber.exe", "pavucontrol.exe"};

// A stream has to exceed this peak to count as audible; at or below it the program is still marked
// as playing.
constexpr float kAudiblePeak = 0.001f;

// Gives nothing for this process, one that has gone, an empty key or a program on the non-call
// list. An empty optional never equals a string, so the lookups below can compare the result
// directly with the wanted key.
std::optional<std::string> key_of(std::uint32_t pid, std::uint32_t own_pid) {
    if (pid == own_pid) return std::nullopt;
    const auto binary = platform::process_exe_name(pid);
    if (!binary) return std::nullopt;  // the process has gone
    std::string key = exe_key(*binary);
    if (key.empty() || is_non_call_app(key)) return std::nullopt;
    return key;
}

}  // namespace

// The alias table is tried first, trimmed and lower-cased: " Chromium" becomes "chrome.exe".
// Several binaries may share one key, which lets a single rule cover them. A name outside the
// table goes to normalize_exe as it was given.
std::string exe_key(std::string_view binary) {
    const std::string lower = text::lower(text::trim(binary));
    for (const auto& [name, key] : kLinuxNames)
        if (lower == name) return std::string(key);
    return calls::normalize_exe(binary);
}

bool is_browser_exe(std::string_view exe) {
    const std::string lower = text::lower(exe);
    return std::find(kBrowsers.begin(), kBrowsers.end(), lower) != kBrowsers.end();
}

// The lookup is exact and the set is lower case, so the argument must already be a key. The set's
// transparent comparison accepts a string_view without building a string.
bool is_non_call_app(std::string_view exe) { return kNonCallApps.count(exe) != 0; }

Activity active_call_apps() {
    Activity activity;
    const auto sessions = platform::list_sound_sessions(kListen, kServerLimit);
    // A failed listing looks the same to the caller as no activity.
    if (!sessions) return activity;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    for (const auto& session : sessions->recording) {
        if (!session.running) continue;
        // Indexing creates the entry on first use and reuses it later, so a browser that records
        // in one process and plays in another ends up as one program with both flags.
        if (const auto key = key_of(session.pid, own_pid)) activity[*key].mic = true;
    }
    for (const auto& session : sessions->playback) {
        if (!session.running) continue;
        if (const auto key = key_of(session.pid, own_pid)) {
            auto& entry = activity[*key];
            entry.speaker = true;
            // The flag is only ever raised: a silent stream does not undo an audible one of the
            // same program.
            if (session.peak > kAudiblePeak) entry.audible = true;
        }
    }
    return activity;
}

// Returns a device only when the program's running streams all avoid the default one. With default
// A, streams on B and C give B, while streams on A and B give nothing, as do a failed listing and
// a program without streams.
std::optional<std::string> app_endpoint_id(std::string_view exe, Flow flow) {
    // No listening time is asked for, because the level is not used here.
    const auto sessions = platform::list_sound_sessions(std::chrono::milliseconds(0), kServerLimit);
    if (!sessions) return std::nullopt;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    const std::string wanted = exe_key(exe);
    const auto& list = flow == Flow::Capture ? sessions->recording : sessions->playback;
    const auto& fallback = flow == Flow::Capture ? sessions->default_source : sessions->default_sink;
    std::vector<std::string> devices;
    for (const auto& session : list)
        if (session.running && key_of(session.pid, own_pid) == wanted) devices.push_back(session.device);
    if (devices.empty() || std::find(devices.begin(), devices.end(), fallback) != devices.end()) return std::nullopt;
    return devices.front();
}

std::optional<std::uint32_t> playing_process(std::string_view exe) {
    const auto sessions = platform::list_sound_sessions(std::chrono::milliseconds(0), kServerLimit);
    if (!sessions) return std::nullopt;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    const std::string wanted = exe_key(exe);
    // A playing stream takes precedence over the microphone search below. Process id 0 is refused
    // in both, so a returned id is never 0.
    for (const auto& session : sessions->playback)
        if (session.running && session.pid != 0 && key_of(session.pid, own_pid) == wanted) return session.pid;
    // The server keeps a stream only while a program plays: a call program
    // that has not played yet is known by the microphone it holds, and is the
    // topmost process of its own program above that (its sound may come from
    // another of its processes).
    for (const auto& session : sessions->recording) {
        if (!session.running || session.pid == 0 || key_of(session.pid, own_pid) != wanted) continue;
        auto top = session.pid;
        // The bound ends the walk even if the parent links, read one at a time while processes
        // come and go, should form a loop.
        for (int depth = 0; depth < 64; ++depth) {
            const auto parent = platform::parent_process(top);
            // Stops below process 1 and at the first parent of another program: if 420 and its
            // parent 400 are both the browser and 300 above them is a shell, the answer is 400.
            if (!parent || *parent <= 1 || key_of(*parent, own_pid) != wanted) break;
            top = *parent;
        }
        return top;
    }
    return std::nullopt;
}

nlohmann::json mic_processes(const config::Config& settings, const Activity& activity) {
    std::set<std::string> known;
    // Collects the programs that have a rule, so the answer can mark each microphone holder as
    // known or not.
    for (const auto& app : calls::rules_from_config(settings)) known.insert(app.exe);
    std::vector<std::pair<std::string, std::string>> holders;  // title, exe
    for (const auto& [exe, flags] : activity)
        if (flags.mic) holders.emplace_back(apps::display_name(exe), exe);
    // Programs with equal titles keep the order they have in `activity`, so the list does not
    // shuffle them between calls with the same input.
    std::stable_sort(holders.begin(), holders.end(),
                     [](const auto& a, const auto& b) { return calls::compare_names(a.first, b.first); });
    auto answer = nlohmann::json::array();
    for (const auto& [title, exe] : holders)
        answer.push_back({{"exe", exe}, {"title", title}, {"known", known.count(exe) != 0}});
    return answer;
}

}  // namespace call_detect
