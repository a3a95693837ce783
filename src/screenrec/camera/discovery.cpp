/*
 * Turns the platform's V4L2 listing into a camera, a picture mode and the ffmpeg arguments that
 * open it. probe_modes drives the path: it takes the device list, picks a device, reads that
 * device's modes and lets choose_mode rank them. Device and mode listings are kept in two caches
 * for 120 seconds. Where both locks are held, g_query_lock is taken before g_cache_lock, and new
 * code must keep that order.
 */
#include "screenrec/camera/discovery.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "logs/log.h"
#include "platform/cameras.h"

namespace screenrec::camera {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheAge = std::chrono::seconds(120);

// Held too while read_devices and read_modes look at g_fake, so the test data cannot be swapped in
// the middle of a read.
std::mutex g_query_lock;  // one camera query at a time across the program
std::mutex g_cache_lock;
std::optional<std::pair<Clock::time_point, std::vector<Device>>> g_devices;
// Keyed by what camera_input gives, not by the shown name, so two cameras with the same name but
// different paths keep separate entries.
std::map<std::string, std::pair<Clock::time_point, std::vector<Mode>>> g_modes;
std::optional<FakeDevices> g_fake;

std::string rate_text(double fps) {
    std::ostringstream out;
    // Default stream formatting keeps six significant digits and drops trailing zeros: 30.0
    // becomes "30" and 30000/1001 becomes "29.97".
    out << fps;
    return out.str();
}

std::vector<Device> read_devices() {
    if (g_fake) return g_fake->devices;
    std::vector<Device> out;
    for (const auto& d : platform::v4l2_devices()) out.push_back({d.name, d.path});
    return out;
}

std::vector<Mode> read_modes(const std::string& input) {
    if (g_fake) return g_fake->modes;
    std::vector<Mode> out;
    for (const auto& m : platform::v4l2_modes(input)) {
        Mode mode{m.compressed ? Mode::Kind::Vcodec : Mode::Kind::PixelFormat,
                  m.format,
                  rate_text(m.max_fps),
                  m.min_fps,
                  m.max_fps,
                  m.width,
                  m.height};
        // Equality covers every field, so only exact repeats are dropped and the driver's order is
        // kept for choose_mode's ties.
        if (std::find(out.begin(), out.end(), mode) == out.end()) out.push_back(std::move(mode));
    }
    return out;
}

}  // namespace

std::vector<Device> list_devices(bool force) {
    std::lock_guard query(g_query_lock);
    {
        std::lock_guard cache(g_cache_lock);
        if (!force && g_devices && Clock::now() - g_devices->first < kCacheAge) return g_devices->second;
    }
    auto devices = read_devices();
    if (devices.empty()) logs::warn("камера: список устройств не получен: нет устройств видео");
    std::lock_guard cache(g_cache_lock);
    // An empty list is stored as well: for the next 120 seconds an unforced call returns it
    // without asking again.
    g_devices = std::make_pair(Clock::now(), devices);
    return devices;
}

lib::Result<Camera> probe_modes(const std::string& device_name) {
    const auto devices = list_devices(false);
    if (devices.empty()) return lib::fail("камера не найдена");
    // Points into the local copy of the list, which lives until the return, so a cache refresh on
    // another thread cannot invalidate it.
    const Device* chosen = &devices.front();
    for (const auto& d : devices)
        if (d.name == device_name) {
            chosen = &d;
            break;
        }
    const std::string input = camera_input(*chosen);
    std::vector<Mode> modes;
    {
        // Taken only after list_devices has returned, as that function locks the same
        // non-recursive mutex.
        std::lock_guard query(g_query_lock);
        {
            std::lock_guard cache(g_cache_lock);
            const auto it = g_modes.find(input);
            if (it != g_modes.end() && Clock::now() - it->second.first < kCacheAge) modes = it->second.second;
        }
        if (modes.empty()) {
            modes = read_modes(input);
            // An empty answer is not cached, so the next probe asks the device again.
            if (!modes.empty()) {
                std::lock_guard cache(g_cache_lock);
                g_modes[input] = {Clock::now(), modes};
            }
        }
    }
    const auto mode = choose_mode(modes);
    if (!mode) return lib::fail("камера не сообщила ни одного режима");
    return Camera{chosen->name, chosen->alt_name, *mode};
}

std::optional<Mode> choose_mode(const std::vector<Mode>& modes) {
    const auto key = [](const Mode& m) {
        // Tenths of a frame short of 30, with half a frame forgiven: 29.97 costs 0, 25 costs 50,
        // 15 costs 150.
        const long penalty = m.max_fps + 0.5 >= 30 ? 0 : std::lround((30 - m.max_fps) * 10);
        const long distance = std::labs(static_cast<long>(m.height) - 720);
        // Compared left to right, false before true: at equal rates 1080 lines beat 480, although
        // 480 is nearer to 720 (240 against 360).
        return std::make_tuple(penalty, m.height < 720, distance, m.kind == Mode::Kind::PixelFormat, m.width);
    };
    std::optional<Mode> best;
    for (const auto& m : modes)
        if (!best || key(m) < key(*best)) best = m;
    return best;
}

std::string camera_input(const Device& device) { return device.alt_name.value_or(device.name); }

std::vector<std::string> input_args(const std::string& input, const Mode& mode) {
    const std::string size = std::to_string(mode.width) + "x" + std::to_string(mode.height);
    // A range of 5 to 30 asks for "30"; a fixed 60, or a maximum of 29.97, asks for the mode's own
    // text.
    const std::string rate = mode.min_fps <= 30 && 30 <= mode.max_fps ? "30" : mode.fps_text;
    if (input.starts_with("lavfi:"))
        return {"-use_wallclock_as_timestamps",
                "1",
                "-re",
                "-f",
                "lavfi",
                "-i",
                input.substr(6) + "=size=" + size + ":rate=" + rate};
    // The input has to stay the last element here and in the lavfi branch: the recorder's
    // input_url takes it with back().
    return {"-use_wallclock_as_timestamps",
            "1",
            "-f",
            "v4l2",
            "-input_format",
            mode.value,
            "-video_size",
            size,
            "-framerate",
            rate,
            "-i",
            input};
}

std::vector<std::string> preview_output_args(const std::string& snapshot_path) {
    // One picture is overwritten again and again, each time through a temporary file and a rename,
    // so a reader does not meet a half-written one.
    return {"-an",
            "-vf",
            "setpts=PTS-STARTPTS,fps=24,scale=640:-2,format=yuvj420p",
            "-q:v",
            "4",
            "-f",
            "image2",
            "-update",
            "1",
            "-atomic_writing",
            "1",
            snapshot_path};
}

std::string mask_device_ids(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto at = text.find("@device_", i);
        if (at == std::string::npos) break;
        out.append(text, i, at - i);
        out += "@device";
        i = at;
        // Stops before the space, quote or bracket that ends the moniker, which is then copied
        // with the following text.
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"' &&
               text[i] != '\'' && text[i] != ']')
            ++i;
    }
    out.append(text, i, std::string::npos);
    return out;
}

void set_devices_for_tests(std::optional<FakeDevices> fake) {
    std::lock_guard query(g_query_lock);
    std::lock_guard cache(g_cache_lock);
    g_fake = std::move(fake);
    g_devices.reset();
    g_modes.clear();
}

}  // namespace screenrec::camera
