/*
 * Builds a text key from the processor, thread count and display adapters, and takes a display
 * name back out of the adapter list. The functions with roots query the platform and pass the
 * answers to the pure ones, which work on plain values alone.
 */
#include "hardware/hardware.h"

#include <algorithm>

#include "lib/text.h"
#include "platform/process.h"

namespace hardware {
namespace {

// The system enumerates at most this many display devices.
constexpr std::size_t kMaxDisplayDevices = 16;

// Invalid UTF-8 sequences become U+FFFD, byte by byte.
std::string valid_utf8(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        const std::size_t good = text::first_invalid_utf8(s);
        out.append(s.substr(0, good));
        if (good >= s.size()) break;
        out.append("\xEF\xBF\xBD");
        // Skips the valid part and one bad byte, so "a", 0xFF, "b" becomes "a", U+FFFD, "b" and
        // each round shortens the input.
        s.remove_prefix(good + 1);
    }
    return out;
}

}  // namespace

std::string identity_of(const std::optional<std::string>& cpu_description, unsigned logical_processors,
                        const std::string& gpu_list) {
    // An unreadable description is replaced whole, unlike adapter names, which are repaired.
    const std::string cpu =
            cpu_description && text::is_valid_utf8(*cpu_description) ? *cpu_description : std::string("unknown-cpu");
    return cpu + "|threads=" + std::to_string(logical_processors == 0 ? 1u : logical_processors) + "|gpu=" + gpu_list;
}

std::string gpu_list_of(const std::vector<platform::DisplayOutput>& outputs) {
    std::vector<std::string> entries;
    // The cap counts positions in the list, so detached outputs use it up too.
    for (std::size_t i = 0; i < outputs.size() && i < kMaxDisplayDevices; ++i) {
        const auto& output = outputs[i];
        if (!output.attached) continue;
        const std::string name = valid_utf8(output.device_name);
        entries.push_back(output.device_id.empty() ? name : valid_utf8(output.device_id) + ":" + name);
    }
    if (entries.empty()) return "unknown-gpu";
    // Makes the key independent of the order in which the system lists displays.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ";";
        out += entry;
    }
    return out;
}

std::string gpu_name_of(std::string_view gpu_list) {
    if (gpu_list == "unknown-gpu") return "";
    std::string_view first = gpu_list.substr(0, gpu_list.find(';'));
    // The last colon is the one that counts, since an id may hold colons itself: "a:b:Card" gives
    // "Card".
    const auto colon = first.rfind(':');
    if (colon != std::string_view::npos) first.remove_prefix(colon + 1);
    return text::trim(first);
}

std::string identity(const platform::HardwareRoots& roots) {
    return identity_of(platform::cpu_description(roots.proc), platform::logical_processors(), gpu_list(roots));
}

std::string gpu_list(const platform::HardwareRoots& roots) { return gpu_list_of(platform::display_outputs(roots)); }

std::string gpu_name(const platform::HardwareRoots& roots) { return gpu_name_of(gpu_list(roots)); }

}  // namespace hardware
